// What "{{name}}" in a request file stands for: the file's "@name = value" lines, the
// chosen environment of the files beside it, and the dynamic values.
//
// Environments: "http-client.env.json" beside the request file holds
// {"dev": {"host": "...", ...}, "prod": {...}}; "http-client.private.env.json" (secrets)
// has the same shape and wins over it. The environment "$shared" gives values to all of
// them; the chosen one's own win over it. A file variable wins over the environment.
#pragma once

#include <map>
#include <string_view>
#include <vector>

#include "vynRequestFile.h"

namespace vyn {

using TvynVariableValues = std::map<String, String>;

class TvynRequestEnvironments {
public:
  static constexpr const char16_t* PublicFile = u"http-client.env.json";
  static constexpr const char16_t* PrivateFile = u"http-client.private.env.json";
  static constexpr const char16_t* Shared = u"$shared";

  // Adds the environments of ADirectory's two files, the public one first; a file that
  // is not there adds none. Raises EvynRequestFileError naming the file when it cannot be
  // read or is not a JSON object of environment objects.
  void ReadDirectory(const String& ADirectory);
  // Adds the environments of ABytes, the file AFileName (for messages); its values win
  // over those added before.
  void Add(const String& AFileName, std::string_view ABytes);

  // The environments in the order the files name them, "$shared" left out.
  const std::vector<String>& Names() const { return FNames; }
  // The values of environment AName over those of "$shared"; empty AName: none.
  TvynVariableValues Values(const String& AName) const;

private:
  std::vector<String> FNames;
  std::map<String, TvynVariableValues> FValues;
};

class TvynRequestVariables {
public:
  // AFile: the file's variables in order (a later one of a name wins); AEnvironment the
  // values of the environment AEnvironmentName (empty: none is chosen).
  TvynRequestVariables(std::vector<TvynRequestFileVariable> AFile, TvynVariableValues AEnvironment = {},
                       String AEnvironmentName = String());

  // AText with every "{{name}}" (blanks inside allowed) replaced: a file variable, whose
  // own value is replaced in turn, an environment value, or a dynamic value ("$uuid",
  // "$random.uuid", "$timestamp", "$isoTimestamp", "$randomInt [min max]"). Text in
  // braces that is no name stays as written. Raises EvynRequestFileError beginning with
  // AWhere ("Line 4") for a name that is not defined, a value of an earlier response, an
  // unknown dynamic value and a variable that refers to itself.
  String Replace(StringView AText, const String& AWhere) const;

private:
  String Value(StringView AInside, const String& AWhere, int ADepth) const;
  String Replace(StringView AText, const String& AWhere, int ADepth) const;

  std::vector<TvynRequestFileVariable> FFile;
  TvynVariableValues FEnvironment;
  String FEnvironmentName;
};

}  // namespace vyn
