/*
 * Hands out named loggers that all write through one process-wide dist sink, so a sink added later
 * also reaches loggers that already exist. That sink starts with standard output alone, and the
 * log file joins it when init_log_file succeeds. Loggers live in spdlog's global registry, which
 * get consults before it builds a new one.
 */
#include "util/logging.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <string>

#include "util/log_file.hpp"

namespace tessellon::logging {
namespace {

constexpr const char* kPattern = "%Y-%m-%dT%H:%M:%S.%eZ %^%l%$ %n: %v";

std::shared_ptr<spdlog::sinks::dist_sink_mt> make_shared_sinks() {
  auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
  auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  out->set_formatter(make_formatter());
  dist->add_sink(out);
  return dist;
}

}  // namespace

std::unique_ptr<spdlog::formatter> make_formatter() {
  return std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::utc);
}

std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sinks() {
  static const auto sinks = make_shared_sinks();
  return sinks;
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  static std::mutex mu;
  const std::string name(target);
  // Lookup and registration share one lock: register_logger throws on a name already taken, so two
  // threads asking for the same new target must not both reach it.
  std::lock_guard lock(mu);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, shared_sinks());
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::warn);
  spdlog::register_logger(logger);
  return logger;
}

bool init_log_file(const std::filesystem::path& file, std::size_t max_bytes) {
  auto sink = open_log_file(file, max_bytes);
  if (!sink) return false;
  shared_sinks()->add_sink(std::move(sink));
  return true;
}

}  // namespace tessellon::logging
