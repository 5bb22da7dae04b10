// Screens the bytes of a SOAP message as they arrive, before gSOAP reads
// them, for what gSOAP's parser lets through:
// - multi-reference items: gSOAP copies the item once per reference, so a
//   200 KB text referred to by thousands of "href"s grew a request of a few
//   hundred KB into gigabytes. Here every id may be referred to at most once
//   and defined at most once; a reference or id written with an entity is
//   refused (it would hide a repeat);
// - end tags that do not match their start tag (gSOAP accepted
//   "<Value>x</Key>");
// - entities other than XML's five and character references (gSOAP read
//   "&bogus;" as U+007F);
// - tags that are not well-formed: attributes without a value, unquoted or
//   not separated by spaces, "<" or quotes inside a tag, anything in an end
//   tag but its name (gSOAP read them its own way);
// - control characters (bytes below 0x20 but tab, CR and LF), anywhere, and
//   "--" inside a comment (gSOAP ends the comment there), "]]" inside a
//   CDATA section, and declarations such as <!DOCTYPE>;
// - tag and attribute names over 256 bytes, attribute values over 1 KB.
// The screen starts afresh at each message's Envelope start tag.
//
// A small state machine over the bytes: it tells tags from text, comments
// and CDATA sections, reads tag and attribute names and values, and keeps
// the open tags and the ids of the current message (bounded by the depth
// limit and the message size).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class TXmlScreen {
 public:
  // Feeds the next bytes; false once the message broke a rule (Problem()
  // says how). Once false, stays false.
  bool Feed(const char *data, size_t size);
  const std::string &Problem() const { return ProblemText; }
  // Refuses the message for a reason found outside the screen (the first
  // reason stays).
  void Refuse(std::string problem);

  static constexpr size_t MaxDepth = 256;
  // Open tags around an independent element: the Envelope and its Body or Header.
  static constexpr size_t IndependentDepth = 2;

 private:
  enum class TState { Text, TagName, Tag, AttributeName, BeforeValue, Value, Comment, CData };

  const char *SkipRun(const char *from, const char *end);
  static const char *FirstOf(const char *from, const char *end, char one, char other);
  static const char *NameEnd(const char *from, const char *end);
  const char *AppendName(const char *from, const char *stop);
  const char *AppendValue(const char *from, const char *stop);
  void AppendNameByte(char c);
  size_t NameLimit() const;
  std::string_view InnermostTag() const;
  void Step(char c);
  bool BeginSkippedSection();
  void BeginEntity();
  void StepEntity(char c);
  void BeginTag();
  bool EndsTagName(char c) const;
  void StepInTag(char c);
  void RefuseTag();
  void EndTagName();
  void CloseTag();
  void EndAttribute();

  TState State = TState::Text;
  std::string Name;     // tag or attribute name being read
  std::string TagName;  // name of the tag being read
  std::string Value;    // attribute value being read
  char Quote = 0;
  bool SelfClosing = false;
  bool AtTagEnd = false;            // after "/" or "?": only ">" may follow
  bool AfterValue = false;          // right after a quoted value: a space must follow
  bool AttributeNameEnded = false;  // a space after the name: only "=" may follow
  bool InEntity = false;
  std::string Entity;                 // entity being read, without "&"
  std::string Tail;                   // last bytes, to see "-->" and "]]>"
  std::string OpenTags;               // names of the open tags, one after the other
  std::vector<size_t> OpenTagStarts;  // where each begins in OpenTags
  std::unordered_set<std::string> Referenced;
  std::unordered_set<std::string> Defined;
  std::string ProblemText;
};
