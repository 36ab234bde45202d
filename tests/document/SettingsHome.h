#pragma once
// A fixture that gives each test its own home and configuration folder
// (HOME and XDG_CONFIG_HOME point into a fresh temporary folder), so no
// test ever reads or writes the user's real settings. The variables are put
// back afterwards.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/TempDir.h"

class SettingsHome : public ::testing::Test {
 protected:
  void SetUp() override {
    Save("HOME", &home_);
    Save("XDG_CONFIG_HOME", &config_);
    setenv("HOME", dir_.File("home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.File("config").c_str(), 1);
    mkdir(dir_.File("home").c_str(), 0700);
  }
  void TearDown() override {
    Restore("HOME", home_);
    Restore("XDG_CONFIG_HOME", config_);
  }

  std::string ConfigFolder() const { return dir_.File("config") + "/Falderon/QEBPlayer"; }
  std::string StorePath() const { return ConfigFolder() + "/settings.conf"; }

  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TempDir dir_;

 private:
  static void Save(const char* name, std::optional<std::string>* out) {
    const char* v = std::getenv(name);
    if (v != nullptr) *out = v;
  }
  static void Restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

  std::optional<std::string> home_;
  std::optional<std::string> config_;
};
