/*
 * Checks SOAP bytes one at a time as they arrive: Feed passes each byte to Step, a state machine
 * that separates tags, attribute names and values, comments and CDATA. EndTagName clears the id
 * sets at each Envelope start tag. EndAttribute records each href, ref and id value. Refuse stores
 * the first broken rule, and every later Feed stops at once.
 */
#include "server/ReferenceScreen.h"

namespace {

// Names longer than this are silently cut but still read. A value longer than this refuses the
// message.
constexpr size_t MaxNameBytes = 256;
constexpr size_t MaxValueBytes = 1024;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The name without its namespace prefix ("SOAP-ENC:ref" -> "ref").
std::string LocalName(const std::string &name) {
  const size_t colon = name.rfind(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

}  // namespace

bool TReferenceScreen::Feed(const char *data, size_t size) {
  for (size_t i = 0; i < size && ProblemText.empty(); ++i)
    Step(data[i]);
  return ProblemText.empty();
}

// Only the first problem is kept.
void TReferenceScreen::Refuse(std::string problem) {
  if (ProblemText.empty())
    ProblemText = std::move(problem);
}

void TReferenceScreen::Step(char c) {
  switch (State) {
    case TState::Text:
      if (c == '<') {
        State = TState::TagName;
        Name.clear();
      }
      return;
    case TState::TagName:
      // Name is checked before c is appended, so the byte just after "<!--" or "<![CDATA[" is the
      // first byte inside the section.
      if (Name == "!--") {
        State = TState::Comment;
        Tail.clear();
      } else if (Name == "![CDATA[") {
        State = TState::CData;
        Tail.clear();
      } else if (IsSpace(c) || c == '>' || c == '/') {
        EndTagName();
        State = c == '>' ? TState::Text : TState::Tag;
        return;
      }
      if (State == TState::TagName && Name.size() < MaxNameBytes)
        Name += c;
      if (State == TState::TagName)
        return;
      // Falls through to the Tail check below, so even "<!---->" ends at its own "-->".
      break;  // a comment or CDATA section began: look at c there
    case TState::Tag:
      if (c == '>') {
        State = TState::Text;
      } else if (!IsSpace(c) && c != '/' && c != '?') {
        State = TState::AttributeName;
        Name.assign(1, c);
      }
      return;
    case TState::AttributeName:
      if (c == '=') {
        State = TState::BeforeValue;
      } else if (c == '>') {
        State = TState::Text;
      } else if (!IsSpace(c) && Name.size() < MaxNameBytes) {
        Name += c;
      }
      return;
    case TState::BeforeValue:
      if (c == '"' || c == '\'') {
        Quote = c;
        Value.clear();
        State = TState::Value;
      } else if (c == '>') {
        State = TState::Text;
      }
      return;
    case TState::Value:
      // Only the quote that opened the value closes it, so in 'a"b' the double quote is part of
      // the value.
      if (c == Quote) {
        EndAttribute();
        State = TState::Tag;
      } else if (Value.size() < MaxValueBytes) {
        Value += c;
      } else {
        Refuse("An attribute value is too long");
      }
      return;
    case TState::Comment:
    case TState::CData:
      break;
  }
  Tail += c;
  if (Tail.size() > 3)
    Tail.erase(0, Tail.size() - 3);
  if ((State == TState::Comment && Tail == "-->") || (State == TState::CData && Tail == "]]>"))
    State = TState::Text;
}

void TReferenceScreen::EndTagName() {
  // A new message: its ids are its own.
  if (LocalName(Name) == "Envelope" && !Name.starts_with("/")) {
    Referenced.clear();
    Defined.clear();
  }
}

void TReferenceScreen::EndAttribute() {
  const std::string local = LocalName(Name);
  const bool reference = local == "href" || local == "ref";
  if (!reference && local != "id")
    return;
  if (Value.find('&') != std::string::npos) {
    Refuse("A reference or id holds an entity");
    return;
  }
  if (reference) {
    // "#a" and "a" count as the same id, so href="#a" followed by ref="a" is refused.
    const std::string id = Value.starts_with("#") ? Value.substr(1) : Value;
    if (!Referenced.insert(id).second)
      Refuse("The item \"" + id + "\" is referred to more than once");
  } else if (!Defined.insert(Value).second) {
    Refuse("The id \"" + Value + "\" is given twice");
  }
}
