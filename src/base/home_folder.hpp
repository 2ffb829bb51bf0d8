// Where the user's home folder and the Quorvel home folder are. Two readings of the same
// variables: a folder that failure texts show must be readable text, while a folder that is only
// opened may be any bytes the system accepts.
#pragma once

#include <optional>
#include <string>

namespace quorvel {

enum class HomeRule {
  // For the CLI's resolution, whose texts name the folder: $HOME when set, valid UTF-8 and not
  // blank; $QUORVEL_HOME likewise. Nothing else.
  Shown,
  // For the presence folder: $HOME when set and not empty (any bytes), else the user database's
  // home folder; $QUORVEL_HOME when set, valid UTF-8 and not empty (blanks count).
  Opened,
};

// The user's home folder; nothing when the rule finds none.
std::optional<std::string> home_folder(HomeRule rule);

// $QUORVEL_HOME, else home_folder()/.quorvel; nothing when neither gives a folder.
std::optional<std::string> quorvel_home(HomeRule rule);

}  // namespace quorvel
