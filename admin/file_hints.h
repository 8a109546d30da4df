// What drillpad-admin adds to a message about missing or damaged files: the command that
// tells more or mends them, so that no such message leaves a user without a next step.
#pragma once

#include <cstdint>
#include <string>

#include "store/errors.h"

namespace admin {

// True for the store errors that mean a file is damaged or cut short, not busy or refused.
inline bool is_damage_error(int16_t error) {
  switch (error) {
    case store::kBadHeader:
    case store::kUpdateFlagSet:
    case store::kUpdateFlag63:
    case store::kShortRead:
    case store::kBadFormatStamp:
    case store::kWrongNodeMember:
    case store::kDamagedNode:
      return true;
    default:
      return false;
  }
}

// "; \"drillpad-admin check\" tells more, \"drillpad-admin repair\" mends it".
inline std::string damage_hint() {
  return "; \"drillpad-admin check\" tells more, \"drillpad-admin repair\" mends it";
}

// What to run after a store error met on the question files: the damage hint for damage, the
// way to make them for files that are not there (`missing`), else nothing.
inline std::string file_hint(int16_t error, bool missing) {
  if (is_damage_error(error)) return damage_hint();
  if (error == store::kOpenFailed && missing)
    return "; \"drillpad-admin create\" makes an empty file set";
  return "";
}

}  // namespace admin
