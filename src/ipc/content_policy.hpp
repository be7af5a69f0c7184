#pragma once
// The content security policy of the app's own pages, and its composition with script hashes.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessellon::ipc {

struct PolicyDirective {
  std::string_view name;
  std::string_view sources;
};

// Release builds use the production policy; development builds, chosen at compile time, the
// development one, which also admits the development server's live-reload socket.
std::span<const PolicyDirective> production_policy();
std::span<const PolicyDirective> development_policy();
std::span<const PolicyDirective> active_policy();

// The header value: each directive as "name sources", joined by "; ", with the hashes appended to
// `script-src` (a policy without `script-src` gains one).
std::string compose_policy(std::span<const PolicyDirective> policy,
                           std::span<const std::string_view> script_hashes);

}  // namespace tessellon::ipc
