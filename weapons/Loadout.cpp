#include "weapons/Loadout.h"

#include <cstring>

#include "net/Decimal.h"

namespace weapons {
namespace {

bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Copies the token at `text` (up to white space or the end) into `token`,
// keeping only its first kMaxTokenLength characters.
void ReadToken(const char* text, char (&token)[kMaxTokenLength + 1]) {
  int length = 0;
  while (length < kMaxTokenLength && text[length] != '\0' && !IsWhiteSpace(text[length])) {
    token[length] = text[length];
    ++length;
  }
  token[length] = '\0';
}

const char* SkipSpaces(const char* p) {
  while (*p == ' ') ++p;
  return p;
}

// The next token starts after the first space from `p` on; only spaces count,
// so a token glued to its neighbour by a tab swallows that neighbour.
const char* NextSpace(const char* p) {
  while (*p != '\0' && *p != ' ') ++p;
  return p;
}

class LoadoutBuilder {
 public:
  LoadoutBuilder() {
    for (auto& group : loadout.groups) group[0] = kGroupTerminator;
  }

  // Groups past the last one are not opened: their entries go nowhere.
  void OpenGroup() {
    CloseGroup();
    if (openedCount < kGroupCount) {
      openGroup = openedCount++;
      entryCount = 0;
    }
  }

  void CloseGroup() {
    if (openGroup < 0) return;
    if (entryCount < kGroupEntries) loadout.groups[openGroup][entryCount] = kGroupTerminator;
    openGroup = -1;
  }

  void Append(std::uint8_t weapon) {
    if (openGroup < 0 || entryCount >= kGroupEntries) return;
    loadout.groups[openGroup][entryCount++] = weapon;
  }

  const Loadout& Finish() {
    CloseGroup();
    return loadout;
  }

 private:
  Loadout loadout{};
  int openGroup = -1;
  int openedCount = 0;
  int entryCount = 0;
};

}  // namespace

std::int64_t ParseLoadout(const char* message) {
  LoadoutBuilder builder;
  char token[kMaxTokenLength + 1];
  // Step over the code, but not over an end that comes before it.
  const char* p = message;
  for (int i = 0; i < 3 && *p != '\0'; ++i) ++p;

  while (true) {
    p = SkipSpaces(p);
    if (*p == '\0') break;
    ReadToken(p, token);
    if (std::strcmp(token, "T") == 0) break;
    if (std::strcmp(token, "P") == 0) {
      // The token after "P" is its number, consumed whatever it says.
      p = SkipSpaces(p + 1);
      if (*p == '\0') break;
    } else if (std::strcmp(token, "W") == 0) {
      builder.OpenGroup();
    } else {
      // Only the low 8 bits are kept: 262 is weapon 6, -1 is 255.
      builder.Append(static_cast<std::uint8_t>(net::ParseDecimal(token) & 0xFF));
    }
    p = NextSpace(p);
  }
  return LoadoutCost(builder.Finish());
}

std::int64_t LoadoutCost(const Loadout& loadout) {
  std::int64_t cost = 0;
  for (const auto& group : loadout.groups) {
    std::int64_t multiplier = 1;
    std::int64_t base = 0;
    for (std::uint8_t weapon : group) {
      if (weapon == kGroupTerminator) break;
      if (weapon > kLastWeaponIndex) continue;
      const WeaponEntry& entry = WeaponTable[weapon];
      if (entry.kind == kKindMultiply) {
        multiplier *= entry.cost;
        // A multiplier lifts a smaller base to 10 at the moment it is met, so
        // additive weapons before it may be lost and those after it count.
        if (base < 10) base = 10;
      } else {
        base += entry.cost;
      }
    }
    cost += multiplier * base;
  }
  return cost;
}

}  // namespace weapons
