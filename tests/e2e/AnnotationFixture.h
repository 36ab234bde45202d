#pragma once
// What the annotation tests share: ksf-synth and qebplay run as programs on
// files of a temporary folder, `qebplay info --json` parsed, the bytes of a
// recording's audio payload, and a recording opened in this process the
// way the player opens it.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KSFCore/container/KSFFile.h"
#include "KSFCore/io/DataSourceFile.h"
#include "e2e/ProgramRun.h"
#include "support/TempDir.h"

class AnnotationFixture : public ::testing::Test {
 public:
  // A recording opened read-only in this process (null after a failure,
  // which fails the test).
  struct Opened {
    std::unique_ptr<DataSourceFile> input;
    std::unique_ptr<KSFFile> file;
  };
  static Opened Open(const std::string& path);

 protected:
  // Writes the description and makes the recording `name` from it; the
  // test fails when ksf-synth does.
  std::string Synth(const std::string& description, const std::string& name = "rec.ksf");
  ProgramResult Qeb(const std::vector<std::string>& args);
  // `qebplay info --json FILE`, which must succeed.
  rapidjson::Document Info(const std::string& path);
  // The bytes of the file, and of its audio payload as info reports it.
  static std::vector<std::uint8_t> Bytes(const std::string& path);
  std::vector<std::uint8_t> Payload(const std::string& path);

  TempDir dir_;
};

// Members of a JSON object by name (the object must have them).
const rapidjson::Value& Member(const rapidjson::Value& obj, const char* name);
