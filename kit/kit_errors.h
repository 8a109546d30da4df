// The screen kit's error numbers and its fatal stop.
//
// The kit has no error results: when it cannot go on it gives the screen back, prints one line
// to standard error and ends the process with kKitFatalStatus (the program checks none of the
// kit's results). The line gives the number and what it means (kit_error_text). Markup errors
// name the menu_printf call on their menu, counted from 1:
//   "Screen kit: Error Number %d in menu_printf() %d: %s."
// every other error prints
//   "Screen kit: Error Number %d: %s."
#pragma once

namespace kit {

enum KitError : int {
  kKitErrorNoMemory = 1,       // memory exhausted while creating a menu, a form or a field
  kKitErrorNoObject = 2,       // an operation on a menu or form that does not exist
  kKitErrorNotTextArea = 3,    // a text_ operation on a form without a text area field
  kKitErrorNoDisplay = 4,      // the terminal could not be opened, or no display is open
  kKitErrorEmbeddedTwice = 5,  // a form embedded in a second place
  // Markup errors (menu_printf).
  kKitErrorUnknownDirective = 20,  // "@" followed by a letter that starts no directive
  kKitErrorMissingBracket = 21,    // a directive without its "[" or its "]", or "{" without "}"
  kKitErrorBadNumber = 22,         // a number in a directive that is missing or out of range
  kKitErrorRepeatTooLong = 23,     // "@[count,text]" expanding to more than 1000 characters
  kKitErrorBadConversion = 24,     // a "%" conversion that is not one of the supported ones
  kKitErrorBadFieldOption = 25,    // an unknown option between "@f" and "["
  kKitErrorNameTooLong = 26,       // a field name of more than 30 characters
  kKitErrorNoFieldKind = 27,       // "@f" given a null field kind
  kKitErrorPictureTooLong = 28,    // a field picture of more than 1000 bytes
};

// The exit status of a fatal stop: the run failed, whatever the program did before.
inline constexpr int kKitFatalStatus = 1;

// What the error number means, in words without a final full stop.
const char* kit_error_text(int error);

// Gives the screen back, prints the error line and ends the process with kKitFatalStatus.
// `call` > 0 prints the markup form naming that menu_printf call.
[[noreturn]] void kit_fatal(int error, int call = 0);

}  // namespace kit
