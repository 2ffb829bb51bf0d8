// Where the stand-in finds its templates, the Quorvel home and the roster state.
#pragma once

#include <string>

namespace standin {

// $QUORVEL_STANDIN_DATA, else the bundled demo data.
std::string data_folder();

// $QUORVEL_HOME when set and not blank, else $HOME/.quorvel (the user database when HOME is
// empty); empty when there is no home at all.
std::string quorvel_home();

// The presence folder of the Quorvel home; empty without a home.
std::string presence_folder();

// $QUORVEL_STANDIN_STATE, else standin-roster.json in the Quorvel home; empty without either.
std::string state_path();

}  // namespace standin
