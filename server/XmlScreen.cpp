#include "server/XmlScreen.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr size_t MaxNameBytes = 256;
constexpr size_t MaxValueBytes = 1024;
constexpr size_t MaxEntityBytes = 12;

size_t Room(const std::string &text, size_t limit) { return limit - std::min(text.size(), limit); }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// XML has no place for the other bytes below 0x20, and gSOAP reads them
// as spaces (a NUL or ^A inside a name split it for gSOAP, not for a
// reader that keeps them) or, in texts, as their end.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 && !IsSpace(c); }

// The name without its namespace prefix ("SOAP-ENC:ref" -> "ref").
std::string_view LocalName(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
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
  const char *const end = data + size;
  for (const char *next = data; next < end && ProblemText.empty();) {
    // Most of a message is text between tags and attribute values: skip
    // such runs in one step instead of a state change per byte.
    next = SkipRun(next, end);
    if (next < end)
      Step(*next++);
  }
  return ProblemText.empty();
}

const char *TXmlScreen::SkipRun(const char *from, const char *end) {
  if (InEntity)
    return from;
  switch (State) {
    case TState::Text: return FirstOf(from, end, '<', '&');
    case TState::Value:
      // "<?xml ...?>" goes byte by byte: its end may not hide in a value.
      if (TagName.starts_with('?'))
        return from;
      return AppendValue(from, FirstOf(from, end, Quote, '&'));
    case TState::TagName:
      // The first byte ("/", "!") and comments and CDATA go byte by byte.
      if (Name.empty() || Name[0] == '!')
        return from;
      return AppendName(from, NameEnd(from, end));
    case TState::AttributeName:
      if (AttributeNameEnded)
        return from;  // only "=" may come
      return AppendName(from, NameEnd(from, end));
    default: return from;
  }
}

// Where a run of plain name bytes ends: at the first byte that may end a
// name or break a tag (a space, "/", ">", "=", "<", a quote, "?", a
// control character), which then goes through Step.
const char *TXmlScreen::NameEnd(const char *from, const char *end) {
  for (; from < end; ++from) {
    const char c = *from;
    if (IsSpace(c) || c == '>' || c == '/' || c == '=' || c == '<' || c == '"' || c == '\'' || c == '?' || IsControl(c))
      break;
  }
  return from;
}

const char *TXmlScreen::AppendName(const char *from, const char *stop) {
  stop = std::min(stop, from + Room(Name, NameLimit()));
  Name.append(from, stop);
  return stop;
}

// An end tag's name may be as long as a start tag's, after its "/".
size_t TXmlScreen::NameLimit() const { return MaxNameBytes + (Name.starts_with('/') ? 1 : 0); }

// Names are not cut short: an end tag cut at another place than its start
// tag would not match it, and two names alike in their first bytes would.
void TXmlScreen::AppendNameByte(char c) {
  if (Name.size() < NameLimit())
    Name += c;
  else
    Refuse("A tag or attribute name is too long");
}

// A run stops at its limit, so that its next byte is the one refused.
const char *TXmlScreen::AppendValue(const char *from, const char *stop) {
  stop = std::min(stop, from + Room(Value, MaxValueBytes));
  Value.append(from, stop);
  return stop;
}

// The first of two bytes, or of a control character (refused in Step).
const char *TXmlScreen::FirstOf(const char *from, const char *end, char one, char other) {
  for (; from < end; ++from)
    if (*from == one || *from == other || IsControl(*from))
      break;
  return from;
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
  if (IsControl(c)) {
    Refuse("A control character (" + std::to_string(static_cast<int>(c)) + ") in the XML");
    return;
  }
  if (InEntity && (State == TState::Text || State == TState::Value)) {
    StepEntity(c);
    return;
  }
  switch (State) {
    case TState::Text:
      if (c == '<')
        BeginTag();
      // Entities count inside the root element only: around it there is no
      // text for the parser to read.
      else if (c == '&' && !OpenTagStarts.empty())
        BeginEntity();
      return;
    case TState::TagName:
      if (Name.starts_with('!'))
        if (BeginSkippedSection())
          break;  // look at c there
      if (EndsTagName(c)) {
        EndTagName();
        State = TState::Tag;
        Step(c);
        return;
      }
      if (c == '<' || c == '"' || c == '\'')
        RefuseTag();
      else
        AppendNameByte(c);
      return;
    case TState::Tag: StepInTag(c); return;
    case TState::AttributeName:
      if (c == '=') {
        State = TState::BeforeValue;
      } else if (IsSpace(c)) {
        AttributeNameEnded = true;
      } else if (AttributeNameEnded || c == '>' || c == '/' || c == '?') {
        Refuse("An attribute of <" + TagName + "> has no value");
      } else if (c == '<' || c == '"' || c == '\'') {
        RefuseTag();
      } else {
        AppendNameByte(c);
      }
      return;
    case TState::BeforeValue:
      if (c == '"' || c == '\'') {
        Quote = c;
        Value.clear();
        State = TState::Value;
      } else if (!IsSpace(c)) {
        Refuse("An attribute value of <" + TagName + "> is not quoted");
      }
      return;
    case TState::Value:
      if (c == Quote) {
        EndAttribute();
        State = TState::Tag;
        AfterValue = true;
      } else if (Value.size() >= MaxValueBytes) {
        Refuse("An attribute value is too long");
      } else if (c == '>' && Value.ends_with('?') && TagName.starts_with('?')) {
        // gSOAP ends "<?xml ...?>" at the first "?>", quotes or not: a
        // quote that does not close there left the rest a value to the
        // screen and markup to the parser.
        Refuse("The XML declaration <" + TagName + "> ends inside a quoted value");
      } else {
        Value += c;
        if (c == '&' && !OpenTagStarts.empty())
          BeginEntity();
      }
      return;
    case TState::Comment:
    case TState::CData: break;
  }
  // XML has no "--" inside a comment but its end, and gSOAP ends a comment
  // at the first "--": a comment that went on after one was a comment to
  // the screen and markup to the parser.
  if (State == TState::Comment && Tail.ends_with("--") && c != '>') {
    Refuse("A comment holds \"--\"");
    return;
  }
  // Likewise "]]" in a CDATA section only as its end (gSOAP never writes
  // CDATA).
  if (State == TState::CData && Tail.ends_with("]]") && c != '>') {
    Refuse("A CDATA section holds \"]]\"");
    return;
  }
  Tail += c;
  if (Tail.size() > 3)
    Tail.erase(0, Tail.size() - 3);
  if ((State == TState::Comment && Tail == "-->") || (State == TState::CData && Tail == "]]>"))
    State = TState::Text;
}

// A comment or CDATA section, whose content is not markup.
bool TXmlScreen::BeginSkippedSection() {
  if (Name == "!--")
    State = TState::Comment;
  else if (Name == "![CDATA[")
    State = TState::CData;
  else
    return false;
  Tail.clear();
  return true;
}

void TXmlScreen::BeginTag() {
  State = TState::TagName;
  Name.clear();
  SelfClosing = false;
  AtTagEnd = false;
  AfterValue = false;
}

// A space, ">", "/" after the first byte, or the "?" that ends "<?xml?>".
bool TXmlScreen::EndsTagName(char c) const {
  if (IsSpace(c) || c == '>')
    return true;
  if (c == '/')
    return !Name.empty();
  return c == '?' && Name.size() > 1 && Name[0] == '?';
}

// Inside a start tag after its name or an attribute, or inside an end tag
// after its name. Attributes are separated by spaces and have values; "/"
// (an empty element) and "?" (the end of "<?xml ...?>") come right before
// ">"; an end tag holds nothing but its name. The parser read such tags its
// own way (a lone "id" took part in its reference bookkeeping).
void TXmlScreen::StepInTag(char c) {
  if (TagName.starts_with('!')) {
    // A SOAP message has no document type declaration, and what gSOAP
    // makes of one is its own.
    Refuse("A declaration <" + TagName + "> in the XML");
    return;
  }
  if (c == '>') {
    CloseTag();
    return;
  }
  if (AtTagEnd) {
    RefuseTag();
  } else if (IsSpace(c)) {
    AfterValue = false;
  } else if (c == '/' && !TagName.starts_with('/') && !TagName.starts_with('?')) {
    SelfClosing = AtTagEnd = true;
  } else if (c == '?' && TagName.starts_with('?')) {
    AtTagEnd = true;
  } else if (AfterValue || TagName.starts_with('/') || c == '<' || c == '"' || c == '\'' || c == '=' || c == '/' ||
             c == '?') {
    RefuseTag();
  } else {
    State = TState::AttributeName;
    Name.assign(1, c);
    AttributeNameEnded = false;
  }
}

void TXmlScreen::RefuseTag() { Refuse("The tag <" + (State == TState::TagName ? Name : TagName) + "> is malformed"); }

void TXmlScreen::EndTagName() {
  TagName = Name;
  // A new message: its tags and ids are its own.
  if (LocalName(TagName) == "Envelope" && !TagName.starts_with('/')) {
    OpenTags.clear();
    OpenTagStarts.clear();
    Referenced.clear();
    Defined.clear();
  }
}

std::string_view TXmlScreen::InnermostTag() const { return std::string_view(OpenTags).substr(OpenTagStarts.back()); }

void TXmlScreen::CloseTag() {
  State = TState::Text;
  if (TagName.empty() || TagName[0] == '?')
    return;  // a processing instruction (declarations are refused before)
  if (TagName[0] != '/') {
    if (SelfClosing)
      return;
    if (OpenTagStarts.size() >= MaxDepth) {
      Refuse("The XML is nested too deeply");
      return;
    }
    // The open tags' names side by side in one string: no allocation per tag.
    OpenTagStarts.push_back(OpenTags.size());
    OpenTags += TagName;
    return;
  }
  const std::string_view closing = std::string_view(TagName).substr(1);
  if (OpenTagStarts.empty() || InnermostTag() != closing) {
    Refuse("End tag </" + std::string(closing) + "> does not match " +
           (OpenTagStarts.empty() ? std::string("any start tag") : "<" + std::string(InnermostTag()) + ">"));
    return;
  }
  OpenTags.resize(OpenTagStarts.back());
  OpenTagStarts.pop_back();
}

void TXmlScreen::EndAttribute() {
  const std::string_view local = LocalName(Name);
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
  } else if (OpenTagStarts.size() > IndependentDepth) {
    // SOAP encoding gives ids to independent elements (children of the Body
    // or Header) only; gSOAP reads an id deeper down as the type the element
    // stands for, and a reference of another type then sent its reference
    // bookkeeping into copying a text over itself.
    Refuse("The id \"" + Value + "\" is not on an independent element");
  } else if (!Defined.insert(Value).second) {
    Refuse("The id \"" + Value + "\" is given twice");
  }
}
