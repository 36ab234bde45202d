#include "e2e/AnnotationFixture.h"

#include <fstream>
#include <iterator>

#include "WinCommon/COneErrInfo.h"
#include "WinCommon/ErPr_ERR_DESCR.h"

std::string AnnotationFixture::Synth(const std::string& description, const std::string& name) {
  const std::string json = dir_.Write(name + ".json", description);
  const std::string path = dir_.File(name);
  const ProgramResult r = ProgramRun::Run(KSF_SYNTH_PATH, {json, path}, dir_.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  return path;
}

ProgramResult AnnotationFixture::Qeb(const std::vector<std::string>& args) {
  return ProgramRun::Run(QEBPLAY_PATH, args, dir_.Path());
}

rapidjson::Document AnnotationFixture::Info(const std::string& path) {
  const ProgramResult r = Qeb({"info", "--json", path});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  rapidjson::Document doc;
  doc.Parse(r.out.c_str());
  EXPECT_FALSE(doc.HasParseError()) << r.out;
  EXPECT_TRUE(doc.IsObject() && !doc.HasMember("error")) << r.out;
  return doc;
}

std::vector<std::uint8_t> AnnotationFixture::Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> AnnotationFixture::Payload(const std::string& path) {
  const rapidjson::Document info = Info(path);
  const std::vector<std::uint8_t> bytes = Bytes(path);
  const std::uint64_t offset = Member(info, "dataOffset").GetUint64();
  const std::uint64_t size = Member(info, "dataSize").GetUint64();
  EXPECT_LE(offset + size, bytes.size());
  if (offset + size > bytes.size()) return {};
  return {bytes.begin() + std::ptrdiff_t(offset), bytes.begin() + std::ptrdiff_t(offset + size)};
}

AnnotationFixture::Opened AnnotationFixture::Open(const std::string& path) {
  Opened o;
  ErPr_ERR_DESCR openErr;
  o.input = DataSourceFile::OpenForReading(path, &openErr);
  EXPECT_NE(o.input, nullptr) << path;
  if (o.input == nullptr) return o;
  o.file = std::make_unique<KSFFile>();
  COneErrInfo rec;
  const bool ok = o.file->AnalyzeSource(o.input.get(), &rec);
  EXPECT_TRUE(ok) << rec.GetText() << ' ' << rec.GetExt();
  if (!ok) o.file.reset();
  return o;
}

const rapidjson::Value& Member(const rapidjson::Value& obj, const char* name) {
  static const rapidjson::Value kNull;
  EXPECT_TRUE(obj.IsObject() && obj.HasMember(name)) << name;
  if (!obj.IsObject() || !obj.HasMember(name)) return kNull;
  return obj[name];
}
