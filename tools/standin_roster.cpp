/*
 * Lists and edits the roster JSON. roster_list re-emits whichever source current_source picks: the
 * state file when it exists, else the template. roster_set_enabled creates the state folder, takes
 * an exclusive flock on it, reads the current source, rewrites it with the matching row's
 * "enabled" set through append_changed and append_row, and installs the result with replace_file,
 * so the first change copies the template into the state file. The lock is held from before the
 * read until after the rename.
 */
#include "standin_roster.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

namespace standin {
namespace {

std::string current_source(const RosterFiles& files) {
  // Existence alone decides: a state file that exists but cannot be read is still chosen, and its
  // load then fails.
  return !files.state.empty() && access(files.state.c_str(), F_OK) == 0 ? files.state
                                                                        : files.template_path;
}

CommandOutput failure(std::string message) {
  return {.out = "", .err = message + "\n", .status = 1};
}

bool row_has_id(simdjson::dom::object row, std::string_view id) {
  std::string_view row_id;
  return row["id"].get_string().get(row_id) == simdjson::SUCCESS && row_id == id;
}

void append_row(std::string& out, simdjson::dom::object row, bool enabled,
                const EmitOptions& options) {
  bool first = true;
  bool written = false;
  out += '{';
  for (auto member : row) {
    append_key(out, member.key, first);
    if (member.key == "enabled") {
      // An existing "enabled" is overwritten where it stands, keeping its key position; a row
      // without the key gets it appended at the end.
      out += enabled ? "true" : "false";
      written = true;
    } else {
      append_value(out, member.value, options, member.key);
    }
  }
  if (!written) {
    append_key(out, "enabled", first);
    out += enabled ? "true" : "false";
  }
  out += '}';
}

// The roster with row `id` changed; false when no row has that id.
bool append_changed(std::string& out, simdjson::dom::object roster, std::string_view id,
                    bool enabled, const EmitOptions& options) {
  bool found = false;
  bool first = true;
  out += '{';
  for (auto member : roster) {
    append_key(out, member.key, first);
    simdjson::dom::array rows;
    // Only an "agents" member holding an array is searched; every other member, a non-array
    // "agents" included, is copied unchanged.
    if (member.key != "agents" || member.value.get_array().get(rows) != simdjson::SUCCESS) {
      append_value(out, member.value, options, member.key);
      continue;
    }
    out += '[';
    bool first_row = true;
    for (simdjson::dom::element item : rows) {
      if (!first_row) out += ',';
      first_row = false;
      simdjson::dom::object row;
      // Only the first row with the id changes; later rows with the same id are copied as they
      // are.
      if (!found && item.get_object().get(row) == simdjson::SUCCESS && row_has_id(row, id)) {
        append_row(out, row, enabled, options);
        found = true;
      } else {
        append_value(out, item, options, "agents");
      }
    }
    out += ']';
  }
  out += "}\n";
  return found;
}

bool replace_file(const std::string& path, std::string_view content) {
  // The pid suffix keeps the temporary names of concurrent runs apart, and the file sits in the
  // target's folder, so the rename replaces the target at once and readers see either the old file
  // or the new one.
  std::string temporary = path + ".tmp." + std::to_string(getpid());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool written = write_all(fd, content);
  // close is checked as well, since write errors can surface there; any failure removes the
  // temporary file.
  written = close(fd) == 0 && written;
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

// Serialises read-modify-write cycles of concurrent runs; released when the process ends.
int lock_folder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // flock blocks until other holders of the folder's lock close their descriptors; when open fails
  // the negative value is returned and the caller skips close.
  if (fd >= 0) flock(fd, LOCK_EX);
  return fd;
}

}  // namespace

CommandOutput roster_list(const RosterFiles& files, const EmitOptions& options) {
  std::string source = current_source(files);
  simdjson::dom::parser parser;
  simdjson::dom::element roster;
  if (auto error = parser.load(source).get(roster)) {
    return failure("quorvel: cannot read " + source + ": " + simdjson::error_message(error));
  }
  CommandOutput result;
  append_value(result.out, roster, options);
  result.out += '\n';
  return result;
}

CommandOutput roster_set_enabled(const RosterFiles& files, std::string_view id, bool enabled,
                                 std::int64_t now) {
  if (files.state.empty()) return failure("quorvel: no Quorvel home for the roster state");
  std::filesystem::path folder = std::filesystem::path(files.state).parent_path();
  // A bare file name has an empty parent, which means the current folder.
  if (folder.empty()) folder = ".";
  std::error_code ignored;
  // Errors are ignored here; a folder that still does not exist surfaces later as the write
  // failure.
  std::filesystem::create_directories(folder, ignored);
  int lock = lock_folder(folder);
  std::string source = current_source(files);
  simdjson::dom::parser parser;
  simdjson::dom::object roster;
  std::string changed;
  CommandOutput result;
  if (auto error = parser.load(source).get_object().get(roster)) {
    result = failure("quorvel: cannot read " + source + ": " + simdjson::error_message(error));
  } else if (!append_changed(changed, roster, id, enabled, {.now = now})) {
    result = failure("no such agent: " + std::string(id));
  } else if (!replace_file(files.state, changed)) {
    result = failure("quorvel: cannot write " + files.state);
  } else {
    result.out = std::string(enabled ? "enabled " : "disabled ") + std::string(id) + "\n";
  }
  // Closing the descriptor releases the lock after the rename, whatever the outcome.
  if (lock >= 0) close(lock);
  return result;
}

}  // namespace standin
