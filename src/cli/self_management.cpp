/*
 * Turns the JSON answers of the `self` verbs into records and settles two questions about PATH.
 * Each read_json overload hands the keys to an ObjectReader, and finish() gives back either the
 * filled record or the reading error. The unnamed JsonTag parameter only selects the overload by
 * record type, and the text readers at the end go through util::read_json_text.
 */
#include "cli/self_management.hpp"

#include <algorithm>

namespace tessellon::cli {

using util::Json;
using util::JsonResult;
using util::JsonTag;
using util::ObjectReader;

JsonResult<PathEntry> read_json(const Json& j, JsonTag<PathEntry>) {
  ObjectReader r(j, "PathEntry");
  PathEntry p;
  r.required("path", p.path);
  r.optional("realPath", p.real_path);
  r.required("managed", p.managed);
  return r.finish(std::move(p));
}

JsonResult<SelfStatus> read_json(const Json& j, JsonTag<SelfStatus>) {
  ObjectReader r(j, "SelfStatus");
  SelfStatus s;
  r.required("installed", s.installed);
  r.required("installMethod", s.install_method);
  r.required("version", s.version);
  r.required("releaseChannel", s.release_channel);
  r.required("home", s.home);
  r.optional("current", s.current);
  r.required("versions", s.versions);
  r.optional("pathSetup", s.path_setup);
  r.required("onPath", s.on_path);
  r.required("shadowed", s.shadowed);
  r.optional("update", s.update);
  return r.finish(std::move(s));
}

JsonResult<SelfInstallResult> read_json(const Json& j, JsonTag<SelfInstallResult>) {
  ObjectReader r(j, "SelfInstallResult");
  SelfInstallResult s;
  r.required("version", s.version);
  r.required("current", s.current);
  r.required("installedBy", s.installed_by);
  // An install must say how PATH was set up, whereas in SelfStatus the same key may be missing.
  r.required("pathSetup", s.path_setup);
  r.optional("pathChanged", s.path_changed);
  r.optional("hint", s.hint);
  return r.finish(std::move(s));
}

JsonResult<SelfUninstallResult> read_json(const Json& j, JsonTag<SelfUninstallResult>) {
  ObjectReader r(j, "SelfUninstallResult");
  SelfUninstallResult s;
  r.required("removed", s.removed);
  r.required("purged", s.purged);
  return r.finish(std::move(s));
}

JsonResult<SelfStatus> read_self_status(std::string_view text) {
  return util::read_json_text<SelfStatus>(text);
}

JsonResult<SelfInstallResult> read_self_install_result(std::string_view text) {
  return util::read_json_text<SelfInstallResult>(text);
}

bool path_setup_skipped(bool first_run_done, std::optional<bool> path_setup_auto) {
  // The optional itself is compared with true, so no choice and a stored false both count as a
  // skip. Only (false, true) returns false and lets PATH be set up.
  return first_run_done || path_setup_auto != true;
}

bool managed_on_path(const SelfStatus& status) {
  // False for an empty list; one managed entry is enough, wherever it stands in the order.
  return std::ranges::any_of(status.on_path, [](const PathEntry& e) { return e.managed; });
}

}  // namespace tessellon::cli
