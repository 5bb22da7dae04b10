// Screens the bytes of a SOAP message as they arrive, before gSOAP reads
// them, for the one thing gSOAP gets wrong with multi-reference items: it
// copies the item once per reference, so a 200 KB text referred to by
// thousands of "href"s grew a request of a few hundred KB into gigabytes.
// Here every id may be referred to at most once and defined at most once;
// a reference or id written with an entity is refused too (it would hide a
// repeat). The screen resets at each message's Envelope start tag.
//
// A small state machine over the bytes: it tells tags from text, comments
// and CDATA sections, reads attribute names and values, and keeps the ids
// of the current message (bounded by the message size).
#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>

class TReferenceScreen {
 public:
  // Feeds the next bytes; false once the message broke the rule (Problem()
  // says how). Once false, stays false until the next message.
  bool Feed(const char *data, size_t size);
  const std::string &Problem() const { return ProblemText; }

 private:
  enum class TState { Text, TagName, Tag, AttributeName, BeforeValue, Value, Comment, CData };

  void Step(char c);
  void EndTagName();
  void EndAttribute();
  void Refuse(std::string problem);

  TState State = TState::Text;
  std::string Name;   // tag or attribute name being read
  std::string Value;  // attribute value being read
  char Quote = 0;
  std::string Tail;   // last bytes, to see "-->" and "]]>"
  std::unordered_set<std::string> Referenced;
  std::unordered_set<std::string> Defined;
  std::string ProblemText;
};
