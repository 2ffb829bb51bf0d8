// The one symbol the executable looks up in the shell module.
namespace quorvel {
int run_tray(int argc, char** argv);
}

extern "C" __attribute__((visibility("default"))) int quorvel_run_tray(int argc, char** argv) {
  return quorvel::run_tray(argc, argv);
}
