/*
 * Supplies the values that replace "{{...}}" in request files. TvynRequestEnvironments reads a
 * folder's PublicFile and PrivateFile, each a JSON object of named environments, into one map per
 * environment; Values lays a chosen environment over Shared. TvynRequestVariables joins one such
 * map with a request's file variables. Replace finds each "{{...}}", and Value looks the name up
 * among the dynamic values, then the file variables from last to first, then the environment. The
 * two call each other to expand file variables nested in file variables, up to MaxVariableDepth.
 */
#include "vynRequestVariables.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>

#include "vynJSON.h"
#include "vynJSONIndent.h"
#include "vynSystemServices.h"

namespace vyn {

namespace {

// An environment file is written by hand, as a request file is.
constexpr size_t MaxEnvironmentFileBytes = MaxRequestFileBytes;
// File variables that use others deeper than this refer to themselves.
constexpr int MaxVariableDepth = 32;

[[noreturn]] void Refuse(const String& AFileName, const String& AText) {
  EvynRequestFileError::Toss(AFileName + u": " + AText);
}

bool IsNameChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-' ||
         c == u'.' || c == u'$';
}

uint64_t RandomNumber() {
  uint64_t value = 0;
  RandomBytes(reinterpret_cast<uint8_t*>(&value), sizeof value);
  return value;
}

// The text of "$isoTimestamp": the time in UTC to the millisecond.
String IsoTimestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[96];
  // The text has the form YYYY-MM-DDTHH:MM:SS.mmmZ, with the milliseconds taken as epoch
  // milliseconds modulo 1000.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
  return FromUtf8(text);
}

bool ReadInteger(StringView AText, int64_t& VValue) {
  const std::string text = ToUtf8(AText);
  char* end = nullptr;
  errno = 0;
  VValue = std::strtoll(text.c_str(), &end, 10);
  // The whole text must be consumed and errno must stay clear, so "12x", empty text and values
  // beyond int64 are refused.
  return !text.empty() && *end == 0 && errno == 0;
}

// "$randomInt": 0 to 999, or from min up to below max.
String RandomInt(StringView AArguments, const String& AWhere, StringView AInside) {
  int64_t low = 0, high = 1000;
  const String arguments = Trim(AArguments);
  if (!arguments.empty()) {
    // The arguments must be exactly two integers. One argument, a third one (whose text then fails
    // ReadInteger), or MIN not below MAX are refused.
    const size_t blank = arguments.find_first_of(u" \t");
    if (blank == String::npos || !ReadInteger(StringView(arguments).substr(0, blank), low) ||
        !ReadInteger(Trim(StringView(arguments).substr(blank)), high) || high <= low)
      EvynRequestFileError::Toss(AWhere + u": {{" + String(AInside) + u"}} is $randomInt MIN MAX, MIN below MAX");
  }
  // The span is computed unsigned so high - low cannot overflow. With MIN -5 and MAX 5 the span is
  // 10 and results wrap back to -5..4; with 5 and 10 they run from 5 to 9.
  const uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low);
  return IntToStr(static_cast<int64_t>(static_cast<uint64_t>(low) + RandomNumber() % span));
}

}  // namespace

void TvynRequestEnvironments::ReadDirectory(const String& ADirectory) {
  // The public file is read first, so a variable both files define for one environment takes the
  // private value. A missing file, or one whose existence cannot be checked, is skipped.
  for (const char16_t* name : {PublicFile, PrivateFile}) {
    const String path = ADirectory.empty() ? String(name) : ADirectory + u"/" + name;
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::path(ToUtf8(path)), error)) continue;
    Add(name, ReadRequestSideFile(path, MaxEnvironmentFileBytes));
  }
}

void TvynRequestEnvironments::Add(const String& AFileName, std::string_view ABytes) {
  if (ABytes.starts_with("\xEF\xBB\xBF")) ABytes.remove_prefix(3);
  if (const size_t bad = NonUtf8Line(ABytes)) Refuse(AFileName, u"line " + IntToStr(static_cast<int64_t>(bad)) + u" is not UTF-8 text");
  const String text = FromUtf8(ABytes);
  // The document reads leniently and stops at a fault; the strict check first says
  // whether it would read all of it.
  if (!IndentedJSON(text, 64, 0) || !Trim(text).starts_with(u'{'))
    Refuse(AFileName, u"it is not a JSON object of environments ({\"dev\": {\"host\": \"...\"}})");
  const IvynJSONRef document = NewJSON();
  document->Read(Trim(text));
  for (int32_t i = 0; i < document->Count(); ++i) {
    const IvynObjectJSONRef environment = document->GetItem(i);
    const String name = TvynJSON::UnescapeText(environment->Name());
    if (environment->JSONType() != vynJSONObject)
      Refuse(AFileName, u"the environment '" + name + u"' is not an object of variables");
    // Environment names are listed once each, in first-seen order across both files. Shared gets
    // values but no entry in FNames.
    if (name != Shared && std::find(FNames.begin(), FNames.end(), name) == FNames.end()) FNames.push_back(name);
    TvynVariableValues& values = FValues[name];
    const IvynJSONRef variables = environment->JSONObject();
    for (int32_t k = 0; k < variables->Count(); ++k) {
      const IvynObjectJSONRef variable = variables->GetItem(k);
      // A string stands for its text; another value for its JSON text.
      const String value = variable->Value();
      // A string is unescaped to its text, and any other value keeps its JSON text, so 8080 gives
      // "8080".
      values[TvynJSON::UnescapeText(variable->Name())] =
          variable->JSONType() == vynJSONString ? TvynJSON::UnescapeText(value) : value;
    }
  }
}

TvynVariableValues TvynRequestEnvironments::Values(const String& AName) const {
  // With no environment chosen there are no values at all, not even Shared's.
  if (AName.empty()) return {};
  TvynVariableValues values;
  if (const auto shared = FValues.find(Shared); shared != FValues.end()) values = shared->second;
  if (const auto own = FValues.find(AName); own != FValues.end())
    for (const auto& [name, value] : own->second) values[name] = value;
  return values;
}

TvynRequestVariables::TvynRequestVariables(std::vector<TvynRequestFileVariable> AFile, TvynVariableValues AEnvironment,
                                           String AEnvironmentName)
    : FFile(std::move(AFile)), FEnvironment(std::move(AEnvironment)), FEnvironmentName(std::move(AEnvironmentName)) {}

String TvynRequestVariables::Replace(StringView AText, const String& AWhere) const { return Replace(AText, AWhere, 0); }

String TvynRequestVariables::Replace(StringView AText, const String& AWhere, int ADepth) const {
  String out;
  size_t i = 0;
  // Only a "{{" with a later "}}" is a reference. From an unclosed "{{" on, the rest is copied
  // unchanged.
  while (i < AText.size()) {
    const size_t open = AText.find(u"{{", i);
    const size_t close = open == StringView::npos ? StringView::npos : AText.find(u"}}", open + 2);
    if (close == StringView::npos) break;
    out += AText.substr(i, open - i);
    const String inside = Trim(AText.substr(open + 2, close - open - 2));
    const size_t nameEnd = std::min(inside.size(), inside.find_first_of(u" \t"));
    // Arguments after a blank are allowed only for '$' names. "{{ host }}" and "{{$randomInt 1
    // 5}}" are replaced, but "{{a b}}" and "{{}}" are copied as written.
    const bool isName = nameEnd > 0 && std::all_of(inside.begin(), inside.begin() + static_cast<std::ptrdiff_t>(nameEnd), IsNameChar) &&
                        (nameEnd == inside.size() || inside.starts_with(u'$'));
    // The replaced text is not scanned again, so environment values keep any "{{" they hold. Only
    // file variables are expanded, through Value.
    out += isName ? Value(inside, AWhere, ADepth) : String(AText.substr(open, close + 2 - open));
    i = close + 2;
  }
  out += AText.substr(std::min(i, AText.size()));
  return out;
}

String TvynRequestVariables::Value(StringView AInside, const String& AWhere, int ADepth) const {
  const size_t nameEnd = std::min(AInside.size(), AInside.find_first_of(u" \t"));
  const StringView name = AInside.substr(0, nameEnd);
  if (name.starts_with(u'$')) {
    if (name == u"$uuid" || name == u"$random.uuid") {
      const String guid = CreateGUIDText();
      // Drops the GUID text's first and last characters and lowercases the rest.
      return LowerCase(StringView(guid).substr(1, guid.size() - 2));
    }
    if (name == u"$timestamp")
      return IntToStr(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    if (name == u"$isoTimestamp") return IsoTimestamp();
    if (name == u"$randomInt") return RandomInt(AInside.substr(nameEnd), AWhere, AInside);
    EvynRequestFileError::Toss(AWhere + u": {{" + String(AInside) +
                               u"}} is no dynamic value this client knows ($uuid, $timestamp, $isoTimestamp, $randomInt)");
  }
  if (name.find(u".response.") != StringView::npos)
    EvynRequestFileError::Toss(AWhere + u": {{" + String(name) +
                               u"}} is a value of an earlier response, which needs response handlers: they are not run here");
  // The last definition of a name wins.
  for (auto variable = FFile.rbegin(); variable != FFile.rend(); ++variable) {
    if (variable->Name != name) continue;
    // Depth is checked only once the name is found among file variables, so environment and
    // dynamic names are never refused for depth.
    if (ADepth >= MaxVariableDepth)
      EvynRequestFileError::Toss(AWhere + u": the variable '" + String(name) + u"' refers to itself through its value");
    // Errors inside a file variable's value name its own definition line, not the line that uses
    // it.
    const String where = variable->Line > 0 ? u"Line " + IntToStr(static_cast<int64_t>(variable->Line))
                                            : u"The variable " + variable->Name;
    return Replace(variable->Value, where, ADepth + 1);
  }
  if (const auto value = FEnvironment.find(String(name)); value != FEnvironment.end()) return value->second;
  EvynRequestFileError::Toss(AWhere + u": the variable '" + String(name) + u"' is not defined (" +
                             (FEnvironmentName.empty() ? String(u"in the file, and no environment is chosen")
                                                       : u"neither in the file nor in the environment '" + FEnvironmentName + u"'") +
                             u")");
}

}  // namespace vyn
