/*
 * Holds two fixed directive tables and turns a table into one header value. The build flag picks
 * the active table at compile time, and compose_policy() then walks it in order, adding the
 * caller's script hashes where scripts are governed. The tables are constants, so the spans handed
 * out stay valid for the whole run.
 */
#include "ipc/content_policy.hpp"

namespace tessellon::ipc {
namespace {

// `frame-src 'none'`: the command bridge lives in the top frame only, and no frame may load at all.
constexpr PolicyDirective kProduction[] = {
    {"base-uri", "'none'"},
    {"connect-src", "ipc: http://ipc.localhost"},
    {"default-src", "'self'"},
    {"font-src", "'self'"},
    {"form-action", "'none'"},
    {"frame-ancestors", "'none'"},
    {"frame-src", "'none'"},
    {"img-src", "'self' data:"},
    {"object-src", "'none'"},
    {"script-src", "'self'"},
    {"style-src", "'self' 'unsafe-inline'"},
};

// `font-src` is absent here, so fonts fall under `default-src`, which gives the same 'self'.
constexpr PolicyDirective kDevelopment[] = {
    {"base-uri", "'none'"},
    {"connect-src", "ipc: http://ipc.localhost ws://localhost:1420"},
    {"default-src", "'self'"},
    {"frame-src", "'none'"},
    {"img-src", "'self' data:"},
    {"object-src", "'none'"},
    {"script-src", "'self'"},
    {"style-src", "'self' 'unsafe-inline'"},
};

}  // namespace

std::span<const PolicyDirective> production_policy() { return kProduction; }
std::span<const PolicyDirective> development_policy() { return kDevelopment; }

std::span<const PolicyDirective> active_policy() {
#ifdef TESSELLON_DEVELOPMENT_BUILD
  return development_policy();
#else
  return production_policy();
#endif
}

// With one hash 'sha256-abc', the entry {"script-src", "'self'"} becomes "script-src 'self'
// 'sha256-abc'"; the other directives are copied without hashes.
std::string compose_policy(std::span<const PolicyDirective> policy,
                           std::span<const std::string_view> script_hashes) {
  std::string out;
  bool saw_script_src = false;
  auto append = [&](std::string_view name, std::string_view sources, bool with_hashes) {
    if (!out.empty()) out += "; ";
    out += name;
    if (!sources.empty()) {
      out += ' ';
      out += sources;
    }
    if (with_hashes) {
      for (std::string_view hash : script_hashes) {
        out += ' ';
        out += hash;
      }
    }
  };
  for (const PolicyDirective& directive : policy) {
    const bool is_script = directive.name == "script-src";
    saw_script_src = saw_script_src || is_script;
    append(directive.name, directive.sources, is_script);
  }
  // Both tables above have `script-src`, so this serves other policies passed in. The added
  // directive lists the hashes alone, and the empty source text keeps a second space out.
  if (!saw_script_src && !script_hashes.empty()) append("script-src", "", true);
  return out;
}

}  // namespace tessellon::ipc
