#include "settings/OwnFile.h"

namespace settings {
namespace {

std::string Expected(std::uint32_t self) {
  return self == platform::kRootUserId ? "root" : "the server's user " + platform::UserText(self) + " or root";
}

// Who owns what was opened, and who else may change or read it.
bool JudgeOpened(const std::string& path, Keeps keeps, const platform::EntryFacts& facts, std::string& why) {
  bool folder = keeps == Keeps::State;
  if (facts.kind != (folder ? platform::EntryKind::Folder : platform::EntryKind::File)) {
    why = path + (folder ? " is not a folder" : " is not a file");
    return false;
  }
  // Where rights are no owner and mode (Windows), the folder's rights stand.
  if (!facts.ownerKnown) return true;
  std::uint32_t self = platform::OwnUserId();
  if (facts.owner != self && facts.owner != platform::kRootUserId) {
    why = path + " belongs to " + platform::UserText(facts.owner) + ", not to " + Expected(self);
    return false;
  }
  if ((facts.mode & 022) != 0) {
    why = path + ": its group or other users may change it (mode " + platform::ModeText(facts.mode) +
          "): chmod go-w " + path;
    return false;
  }
  if (keeps == Keeps::Token && (facts.mode & 004) != 0) {
    why = path + ": other users may read it (mode " + platform::ModeText(facts.mode) +
          "): make it readable by the server's user only (chmod 600 " + path + ")";
    return false;
  }
  return true;
}

}  // namespace

bool MayFollowLinkOf(std::uint32_t owner, std::uint32_t reader) {
  return owner == reader || owner == platform::kRootUserId;
}

OwnVerdict OpenOwn(const std::string& path, Keeps keeps, platform::OpenedFile& opened, std::string& why) {
  opened = platform::OpenedFile::Open(path, platform::LastLink::Refuse);
  std::string name = path;
  if (opened.Facts().kind == platform::EntryKind::Link) {
    const platform::EntryFacts& link = opened.Facts();
    std::uint32_t self = platform::OwnUserId();
    if (!link.ownerKnown || !MayFollowLinkOf(link.owner, self)) {
      why = path + " is a link to " + link.linkTarget + " made by " +
            (link.ownerKnown ? platform::UserText(link.owner) : std::string("another user")) + ", not by " +
            Expected(self) + ": it may lead anywhere its maker likes";
      return OwnVerdict::Refused;
    }
    name = path + " (a link to " + link.linkTarget + ")";
    std::string target = link.linkTarget;
    opened = platform::OpenedFile::Open(path, platform::LastLink::Follow);
    if (opened.Facts().kind == platform::EntryKind::Missing) {
      why = path + " is a link to " + target + ", which does not exist";
      return OwnVerdict::Refused;
    }
  }
  const platform::EntryFacts& facts = opened.Facts();
  if (facts.kind == platform::EntryKind::Missing) {
    why = name + ": " + facts.error;
    return OwnVerdict::Missing;
  }
  if (facts.kind == platform::EntryKind::Unreadable) {
    why = name + ": " + facts.error;
    return OwnVerdict::Refused;
  }
  return JudgeOpened(name, keeps, facts, why) ? OwnVerdict::Taken : OwnVerdict::Refused;
}

}  // namespace settings
