#include "cli/ssh_route.hpp"

namespace tessellon::cli {

SshRoute ssh_route(std::string program, std::string target) {
  SshRoute route;
  route.program = std::move(program);
  route.target = std::move(target);
  return route;
}

CliTool remote_tool(const SshRoute& route) {
  CliTool tool;
  tool.program = route.program;
  tool.path = route.path;
  tool.ssh_options = route.options;
  tool.ssh_target = route.target;
  return tool;
}

std::vector<std::string> ssh_destination_args(std::string_view target) {
  constexpr std::string_view kScheme = "ssh://";
  // The "--" ends ssh's options, so a target that begins with a dash is not read as one.
  if (!target.starts_with(kScheme)) return {"--", std::string(target)};
  const std::string_view rest = target.substr(kScheme.size());
  std::string_view host = rest;
  std::string_view port;
  // A colon counts as the port separator only when no "]" follows it; in "[::1]" the last colon
  // belongs to the address.
  if (const auto colon = rest.rfind(':'); colon != std::string_view::npos &&
                                          rest.find(']', colon) == std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  std::string_view user;
  if (const auto at = host.find('@'); at != std::string_view::npos) {
    user = host.substr(0, at + 1);
    host = host.substr(at + 1);
  }
  if (host.size() < 2 || !host.starts_with('[') || !host.ends_with(']')) {
    return {"--", std::string(target)};
  }
  std::vector<std::string> args;
  if (!port.empty()) args = {"-p", std::string(port)};
  args.push_back("--");
  args.push_back(std::string(user) + std::string(host.substr(1, host.size() - 2)));
  return args;
}

}  // namespace tessellon::cli
