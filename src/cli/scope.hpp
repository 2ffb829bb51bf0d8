// Which agents a read covers: this machine's, or with them those of every federated peer.
#pragma once

namespace quorvel {

enum class Scope { Local, Federated };

}  // namespace quorvel
