#pragma once
// Walks a command's arguments in order, the way every qebplay command reads
// them: before "--", an argument that starts with '-' (other than "-"
// itself) is an option; every other argument, and everything after "--",
// is a word (a file, an action, a text). An option's value is the argument
// after it, whatever it looks like.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A whole finite number, or false.
bool ParseNumber(const std::string& text, double* value);

// Texts for a wrong argument, each naming it and saying what is allowed:
//   MissingValue("--speed", "a speed from 0.3 to 3.0")
//     "--speed needs a value: a speed from 0.3 to 3.0"
//   WrongValue("--speed", "10", "a speed from 0.3 to 3.0")
//     "--speed 10 is not allowed: a speed from 0.3 to 3.0"
// The value is shown as typed (control bytes as '?', a long one cut).
std::string MissingValue(std::string_view option, std::string_view allowed);
std::string WrongValue(std::string_view option, std::string_view value, std::string_view allowed);
// An argument as typed, fit for a message: control bytes as '?', cut after
// `longest` bytes.
std::string Shown(std::string_view argument, std::size_t longest = 40);

class ArgumentReader {
 public:
  // Reads args from index `first` on.
  explicit ArgumentReader(const std::vector<std::string>& args, std::size_t first = 0);

  // Moves to the next argument ("--" itself is passed over); false at the end.
  bool Next();
  const std::string& Current() const { return args_[current_]; }
  bool IsWord() const { return isWord_; }
  // The current argument is the option `name`.
  bool Is(std::string_view name) const { return !isWord_ && Current() == name; }
  bool IsHelp() const { return Is("--help") || Is("-h"); }

  // Takes the argument after the current option as its value; false when
  // there is none.
  bool Value(std::string* value);
  // Takes it as a number within [lo, hi]; false when there is none or it
  // is not one.
  bool Number(double* value, double lo, double hi);
  // The same; on failure *why says which option lacks a value or has a
  // wrong one, and that `allowed` is allowed.
  bool Number(double* value, double lo, double hi, std::string_view allowed, std::string* why);
  // The value last taken, as typed.
  const std::string& LastValue() const { return lastValue_; }

 private:
  const std::vector<std::string>& args_;
  std::size_t next_;
  std::size_t current_ = 0;
  bool optionsEnded_ = false;
  bool isWord_ = false;
  std::string lastValue_;
};
