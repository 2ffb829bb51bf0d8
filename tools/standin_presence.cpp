/*
 * Reads the presence folder into PresenceSession records and writes them back out as JSON objects.
 * read_presence lists the *.json names in sorted order and parses each with one shared parser,
 * keeping regular files whose top level is an object with a string "agent". append_session emits
 * one record with a fixed key order, passing its texts through append_text so placeholders and
 * spoiling apply as in the templates.
 */
#include "standin_presence.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace standin {
namespace {

std::optional<std::string> text_of(simdjson::dom::object object, std::string_view key) {
  std::string_view text;
  if (object[key].get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
  return std::string(text);
}

std::vector<std::string> json_file_names(const std::string& folder) {
  std::vector<std::string> names;
  // closedir is the deleter, so the directory is closed on every return path.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return names;
  while (const dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    // The length test excludes a bare ".json", and names starting with a dot are skipped.
    if (name.size() > 5 && name.ends_with(".json") && name[0] != '.') names.emplace_back(name);
  }
  // readdir gives no set order, so sorting keeps the session order the same across runs.
  std::ranges::sort(names);
  return names;
}

std::optional<PresenceSession> read_one(simdjson::dom::parser& parser, const std::string& path,
                                        std::int64_t now) {
  struct stat info {};
  // stat follows symlinks, so a link to a regular file is read; directories and other kinds are
  // skipped.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  simdjson::dom::object object;
  // One parser serves every file, and each load replaces its buffer, so text_of copies strings out
  // before the next file.
  if (parser.load(path).get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  auto agent = text_of(object, "agent");
  if (!agent) return std::nullopt;
  // The default age comes from the modification time: a file touched 30 seconds before now gets
  // 30.
  std::int64_t age = now - static_cast<std::int64_t>(info.st_mtim.tv_sec);
  std::int64_t given_age = 0;
  // An integer "age_s" in the file overrides the mtime age; a value of any other type is ignored.
  if (object["age_s"].get_int64().get(given_age) == simdjson::SUCCESS) age = given_age;
  return PresenceSession{.agent = std::move(*agent),
                         .instance = text_of(object, "instance"),
                         .session_id = text_of(object, "session_id"),
                         .title = text_of(object, "title"),
                         .host = text_of(object, "host"),
                         .project = text_of(object, "project"),
                         .started_at = text_of(object, "started_at"),
                         .age_s = age};
}

void append_optional(std::string& out, std::string_view key, const std::optional<std::string>& text,
                     const EmitOptions& options, bool& first) {
  // A missing field is still written, as null, so every record carries the same keys.
  append_key(out, key, first);
  if (text) {
    append_text(out, key, *text, options);
  } else {
    out += "null";
  }
}

}  // namespace

std::vector<PresenceSession> read_presence(const std::string& folder, std::int64_t now) {
  std::vector<PresenceSession> sessions;
  if (folder.empty()) return sessions;
  simdjson::dom::parser parser;
  for (const std::string& name : json_file_names(folder)) {
    if (auto session = read_one(parser, folder + "/" + name, now)) {
      sessions.push_back(std::move(*session));
    }
  }
  return sessions;
}

void append_session(std::string& out, const PresenceSession& session, const EmitOptions& options) {
  bool first = true;
  out += '{';
  append_optional(out, "instance", session.instance, options, first);
  append_optional(out, "session_id", session.session_id, options, first);
  append_optional(out, "title", session.title, options, first);
  append_optional(out, "host", session.host, options, first);
  append_optional(out, "project", session.project, options, first);
  append_optional(out, "started_at", session.started_at, options, first);
  // The agent field is not emitted; the report instead groups sessions under the agent whose id
  // matches.
  append_key(out, "age_s", first);
  out += std::to_string(session.age_s);
  out += '}';
}

}  // namespace standin
