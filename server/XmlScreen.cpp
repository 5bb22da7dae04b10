#include "server/XmlScreen.h"

#include <cctype>

namespace {

constexpr size_t MaxNameBytes = 256;
constexpr size_t MaxValueBytes = 1024;
constexpr size_t MaxEntityBytes = 12;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The name without its namespace prefix ("SOAP-ENC:ref" -> "ref").
std::string LocalName(const std::string &name) {
  const size_t colon = name.rfind(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

bool AllOf(const std::string &text, size_t from, int (*test)(int)) {
  if (from >= text.size())
    return false;
  for (size_t i = from; i < text.size(); ++i)
    if (!test(static_cast<unsigned char>(text[i])))
      return false;
  return true;
}

// XML's five entities and character references (&#65; &#x41;).
bool KnownEntity(const std::string &entity) {
  if (entity == "lt" || entity == "gt" || entity == "amp" || entity == "quot" || entity == "apos")
    return true;
  if (entity.starts_with("#x") || entity.starts_with("#X"))
    return AllOf(entity, 2, isxdigit);
  return entity.starts_with("#") && AllOf(entity, 1, isdigit);
}

}  // namespace

bool TXmlScreen::Feed(const char *data, size_t size) {
  for (size_t i = 0; i < size && ProblemText.empty(); ++i)
    Step(data[i]);
  return ProblemText.empty();
}

void TXmlScreen::Refuse(std::string problem) {
  if (ProblemText.empty())
    ProblemText = std::move(problem);
}

void TXmlScreen::BeginEntity() {
  InEntity = true;
  Entity.clear();
}

void TXmlScreen::StepEntity(char c) {
  if (c != ';') {
    if (Entity.size() < MaxEntityBytes)
      Entity += c;
    else
      Refuse("An entity reference is too long");
    return;
  }
  InEntity = false;
  if (!KnownEntity(Entity))
    Refuse("Unknown entity &" + Entity + ";");
}

void TXmlScreen::Step(char c) {
  // Entities count inside the document only: the HTTP head before it may
  // hold "&" (a query string).
  if (InEntity && (State == TState::Text || State == TState::Value)) {
    StepEntity(c);
    return;
  }
  switch (State) {
    case TState::Text:
      if (c == '<')
        BeginTag();
      else if (c == '&' && !OpenTags.empty())
        BeginEntity();
      return;
    case TState::TagName:
      if (Name == "!--") {
        State = TState::Comment;
        Tail.clear();
        break;  // look at c there
      }
      if (Name == "![CDATA[") {
        State = TState::CData;
        Tail.clear();
        break;
      }
      if (IsSpace(c) || c == '>' || (c == '/' && !Name.empty())) {
        EndTagName();
        State = TState::Tag;
        Step(c);
        return;
      }
      if (Name.size() < MaxNameBytes)
        Name += c;
      return;
    case TState::Tag:
      if (c == '>') {
        CloseTag();
      } else if (c == '/') {
        SelfClosing = true;
      } else if (!IsSpace(c) && c != '?') {
        SelfClosing = false;
        State = TState::AttributeName;
        Name.assign(1, c);
      }
      return;
    case TState::AttributeName:
      if (c == '=') {
        State = TState::BeforeValue;
      } else if (c == '>') {
        CloseTag();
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
        CloseTag();
      }
      return;
    case TState::Value:
      if (c == Quote) {
        EndAttribute();
        State = TState::Tag;
      } else if (Value.size() >= MaxValueBytes) {
        Refuse("An attribute value is too long");
      } else {
        Value += c;
        if (c == '&' && !OpenTags.empty())
          BeginEntity();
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

void TXmlScreen::BeginTag() {
  State = TState::TagName;
  Name.clear();
  SelfClosing = false;
}

void TXmlScreen::EndTagName() {
  TagName = Name;
  // A new message: its tags and ids are its own.
  if (LocalName(TagName) == "Envelope" && !TagName.starts_with("/")) {
    OpenTags.clear();
    Referenced.clear();
    Defined.clear();
  }
}

void TXmlScreen::CloseTag() {
  State = TState::Text;
  if (TagName.empty() || TagName[0] == '?' || TagName[0] == '!')
    return;  // a processing instruction or declaration
  if (TagName[0] != '/') {
    if (SelfClosing)
      return;
    if (OpenTags.size() >= MaxDepth) {
      Refuse("The XML is nested too deeply");
      return;
    }
    OpenTags.push_back(TagName);
    return;
  }
  const std::string closing = TagName.substr(1);
  if (OpenTags.empty() || OpenTags.back() != closing) {
    Refuse("End tag </" + closing + "> does not match " +
           (OpenTags.empty() ? std::string("any start tag") : "<" + OpenTags.back() + ">"));
    return;
  }
  OpenTags.pop_back();
}

void TXmlScreen::EndAttribute() {
  const std::string local = LocalName(Name);
  const bool reference = local == "href" || local == "ref";
  if (!reference && local != "id")
    return;
  if (Value.find('&') != std::string::npos) {
    Refuse("A reference or id holds an entity");
    return;
  }
  if (reference) {
    const std::string id = Value.starts_with("#") ? Value.substr(1) : Value;
    if (!Referenced.insert(id).second)
      Refuse("The item \"" + id + "\" is referred to more than once");
  } else if (!Defined.insert(Value).second) {
    Refuse("The id \"" + Value + "\" is given twice");
  }
}
