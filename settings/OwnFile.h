#pragma once
#include <string>

#include "platform/OpenedFile.h"

namespace settings {

// What a file or folder of the server keeps, which says who else may read it.
enum class Keeps {
  Token,  // the admin token: whoever reads it acts as the operator
  State,  // the state folder: the token the server made, the bans, the hand-over
};

enum class OwnVerdict { Taken, Missing, Refused };

// Opens the server's token file or state folder at path. Taken only when
// root or the server's user owns it, and no other user may change it (nor
// read it, for the token): whoever could would act as the operator. A link
// as the last part of the path is followed only when root or the server's
// user owns the link itself (systemd's state folder and Kubernetes' secret
// files are root's links), and what it leads to is judged the same way.
// Refused: `why` begins with the path and names the owner found and the one
// expected. Missing: nothing is there, `why` says so in the system's words
// (a link that leads nowhere is Refused).
OwnVerdict OpenOwn(const std::string& path, Keeps keeps, platform::OpenedFile& opened, std::string& why);

// Whether a link owned by `owner` is one the user `reader` may follow: its
// own, or root's. Anybody else's link may lead anywhere they like.
bool MayFollowLinkOf(std::uint32_t owner, std::uint32_t reader);

}  // namespace settings
