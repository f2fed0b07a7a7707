// The small JSON document of the token sources: one object or array holding an ordered
// list of items, each a name, a kind and either a scalar's text or a nested document.
//
// Reading is lenient and never raises: commas are optional, a comma before the closing
// bracket is accepted, "#" starts a comment line, literals may be in any letter case,
// and a fault ends the reading, keeping every item read before it. Strings stay as they
// are written in the text (escape sequences are not resolved); writing adds no escapes
// unless EscapeStrings was on when the value was added. Written text is compact.
//
// Lifetime: documents and items are reference counted through their interfaces. A
// document frees its items, and an item its nested document, when it is cleared or
// destroyed, unless an interface reference still holds them: the last reference then
// frees them. Destroy a document through Free (or let its owner do it), never with
// delete.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vynClasses.h"
#include "vynInterfaces.h"

namespace vyn {

enum TvynJSONtype : uint8_t {
  vynJSONUndefined,
  vynJSONObject,
  vynJSONList,
  vynJSONString,
  vynJSONNumber,
  vynJSONBoolean,
  vynJSONNull
};

// A component reached through counted interface references. Free while references are
// held only detaches it from its owner and marks it; the last Release frees it. Without
// references Free destroys it at once. References alone never free an object that was
// not freed (a document made by the application is the application's to free).
class TInterfacedComponent : public TComponent, public virtual IInterface {
public:
  using TComponent::TComponent;

  int32_t AddRef() override;
  int32_t Release() override;
  void Free() override;

  int32_t RefCount() const { return FRefCount; }

protected:
  ~TInterfacedComponent() override = default;

private:
  int32_t FRefCount = 0;
  bool FDestroyObject = false;
};

// Frees a component through Free, for std::unique_ptr.
struct TComponentFree {
  void operator()(TComponent* AComponent) const { AComponent->Free(); }
};

class IvynObjectJSON;
using IvynObjectJSONRef = TIntfPtr<IvynObjectJSON>;

class IvynJSON : public virtual IInterface {
public:
  virtual int32_t Count() = 0;
  // Only this level is searched; names compare exactly. None when missing.
  virtual IvynObjectJSONRef GetNode(const String& AName) = 0;
  // Puts AValue in the place of the first item named AName; nothing when there is none.
  virtual void SetNode(const String& AName, const IvynObjectJSONRef& AValue) = 0;
  // None when AIndex is not below Count.
  virtual IvynObjectJSONRef GetItem(int32_t AIndex) = 0;
  // Puts AValue in the place of item AIndex; nothing when AIndex is not below Count.
  virtual void SetItem(int32_t AIndex, const IvynObjectJSONRef& AValue) = 0;
  virtual bool IsArray() = 0;
  virtual void SetIsArray(bool AValue) = 0;
  // Add an item, or give a new value to the item that already has this name.
  virtual IvynObjectJSONRef AddPair(const String& AName, const String& AValue) = 0;
  virtual IvynObjectJSONRef AddPair(const String& AName, const char16_t* AValue) = 0;
  virtual IvynObjectJSONRef AddPair(const String& AName, int32_t AValue) = 0;
  virtual IvynObjectJSONRef AddPair(const String& AName, int64_t AValue) = 0;
  virtual IvynObjectJSONRef AddPair(const String& AName, double AValue) = 0;
  virtual IvynObjectJSONRef AddPair(const String& AName, bool AValue) = 0;
  // A null member.
  virtual IvynObjectJSONRef AddPair(const String& AName) = 0;
  // A nested object or array read from AText.
  virtual IvynObjectJSONRef AddObject(const String& AName, const String& AText) = 0;
  virtual IvynObjectJSONRef AddArray(const String& AName, const String& AText) = 0;
  virtual void Clear() = 0;
  // Replaces the content with what AText holds, up to its first fault.
  virtual void Read(const String& AText) = 0;
  virtual String Text() = 0;

protected:
  ~IvynJSON() = default;
};
using IvynJSONRef = TIntfPtr<IvynJSON>;

class IvynObjectJSON : public virtual IInterface {
public:
  // The nested document, made on first access; the item becomes an object unless it is
  // a list.
  virtual IvynJSONRef JSONObject() = 0;
  virtual void SetJSONObject(const IvynJSONRef& AValue) = 0;
  virtual TvynJSONtype JSONType() = 0;
  virtual void SetJSONType(TvynJSONtype AValue) = 0;
  virtual IvynObjectJSONRef GetNode(const String& AName) = 0;
  virtual void SetNode(const String& AName, const IvynObjectJSONRef& AValue) = 0;
  virtual IvynObjectJSONRef GetItem(int32_t AIndex) = 0;
  virtual void SetItem(int32_t AIndex, const IvynObjectJSONRef& AValue) = 0;
  // Objects and lists: the nested document's text. Other kinds: the scalar's text.
  virtual String Value() = 0;
  // Objects and lists read AValue into the nested document; other kinds keep the text.
  virtual void SetValue(const String& AValue) = 0;
  virtual int32_t Count() = 0;
  virtual String Name() = 0;
  virtual void SetName(const String& AValue) = 0;
  // Drops the nested document.
  virtual void Clear() = 0;

protected:
  ~IvynObjectJSON() = default;
};

class TvynJSON;

class TvynObjectJSON : public TInterfacedComponent, public IvynObjectJSON {
public:
  explicit TvynObjectJSON(TComponent* AOwner = nullptr) : TInterfacedComponent(AOwner) {}

  IvynJSONRef JSONObject() override;
  void SetJSONObject(const IvynJSONRef& AValue) override { FJSONObject = AValue; }
  TvynJSONtype JSONType() override { return FJSONType; }
  void SetJSONType(TvynJSONtype AValue) override { FJSONType = AValue; }
  IvynObjectJSONRef GetNode(const String& AName) override { return JSONObject()->GetNode(AName); }
  void SetNode(const String& AName, const IvynObjectJSONRef& AValue) override { JSONObject()->SetNode(AName, AValue); }
  IvynObjectJSONRef GetItem(int32_t AIndex) override { return JSONObject()->GetItem(AIndex); }
  void SetItem(int32_t AIndex, const IvynObjectJSONRef& AValue) override { JSONObject()->SetItem(AIndex, AValue); }
  String Value() override;
  void SetValue(const String& AValue) override;
  int32_t Count() override { return FJSONObject ? FJSONObject->Count() : 0; }
  String Name() override { return FName; }
  void SetName(const String& AValue) override { FName = AValue; }
  void Clear() override { FJSONObject.Reset(); }

  // Whether a string value is written in quotes; false for a prepared fragment.
  bool Quoted() const { return FQuoted; }
  void SetQuoted(bool AValue) { FQuoted = AValue; }

protected:
  ~TvynObjectJSON() override = default;

private:
  friend class TvynJSON;
  friend class TvynJSONReader;
  friend class TvynObjectJSONList;

  bool FQuoted = true;
  String FValue;
  String FName;
  IvynJSONRef FJSONObject;
  TvynJSONtype FJSONType = vynJSONUndefined;
};

// The items of a document, in order. Each entry holds a reference, so an item lives as
// long as its list or any other reference.
class TvynObjectJSONList {
public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TvynObjectJSON* GetNode(const String& AName) const;
  void SetNode(const String& AName, const IvynObjectJSONRef& AValue);
  TvynObjectJSON* GetItem(int32_t AIndex) const;
  void SetItem(int32_t AIndex, const IvynObjectJSONRef& AValue);
  void Add(TvynObjectJSON* AItem) { FItems.emplace_back(AItem); }

private:
  std::vector<TIntfPtr<TvynObjectJSON>> FItems;
};

class TvynJSON : public TInterfacedComponent, public IvynJSON {
public:
  explicit TvynJSON(TComponent* AOwner = nullptr) : TInterfacedComponent(AOwner) {}

  int32_t Count() override;
  IvynObjectJSONRef GetNode(const String& AName) override;
  void SetNode(const String& AName, const IvynObjectJSONRef& AValue) override;
  IvynObjectJSONRef GetItem(int32_t AIndex) override;
  void SetItem(int32_t AIndex, const IvynObjectJSONRef& AValue) override;
  bool IsArray() override { return FIsArray; }
  void SetIsArray(bool AValue) override { FIsArray = AValue; }
  IvynObjectJSONRef AddPair(const String& AName, const String& AValue) override;
  IvynObjectJSONRef AddPair(const String& AName, const char16_t* AValue) override {
    return AddPair(AName, String(AValue));
  }
  IvynObjectJSONRef AddPair(const String& AName, int32_t AValue) override;
  IvynObjectJSONRef AddPair(const String& AName, int64_t AValue) override;
  IvynObjectJSONRef AddPair(const String& AName, double AValue) override;
  IvynObjectJSONRef AddPair(const String& AName, bool AValue) override;
  IvynObjectJSONRef AddPair(const String& AName) override;
  IvynObjectJSONRef AddObject(const String& AName, const String& AText) override;
  IvynObjectJSONRef AddArray(const String& AName, const String& AText) override;
  void Clear() override { FData.reset(); }
  void Read(const String& AText) override;
  String Text() override;

  // Names and string values added from now on are escaped for JSON text.
  bool EscapeStrings() const { return FEscapeStrings; }
  void SetEscapeStrings(bool AValue) { FEscapeStrings = AValue; }

  // The JSON escape of a text: the short escapes for backspace, tab, line feed, form
  // feed and carriage return, a backslash before a double quote, "/" and a backslash,
  // and "\u" with four upper-case hexadecimal digits for every other code unit below
  // 32, the line and paragraph separators U+2028 and U+2029, and every one from
  // AFirstEscaped up.
  static String EscapeText(const String& AText, char16_t AFirstEscaped = 128);
  // The text a JSON string's escapes stand for: the short escapes, "\/" and "\uXXXX"
  // resolved; a malformed escape is kept as written.
  static String UnescapeText(StringView AText);

protected:
  ~TvynJSON() override = default;
  // Appends AItem's text to AOut as an array element or as a member.
  virtual void WriteItem(String& AOut, TvynObjectJSON& AItem, bool AArrayMode);

private:
  friend class TvynJSONReader;

  TvynObjectJSONList& Data();
  IvynObjectJSONRef AddItem(const String& AName, TvynJSONtype AType, const String& AValue);
  // The items, each written by WriteItem and separated by commas.
  void WriteItems(String& AOut, bool AArrayMode);

  bool FIsArray = false;
  std::unique_ptr<TvynObjectJSONList> FData;
  bool FEscapeStrings = false;
};

// Makes a document the returned reference alone keeps alive.
IvynJSONRef NewJSON();

}  // namespace vyn
