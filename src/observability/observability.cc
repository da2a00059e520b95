/*
 * Keeps a reporter, a set of fields and the baggage of a request in a base::Context, and moves
 * baggage between contexts and headers. The free functions for spans and metrics look up the
 * reporter in the context and forward to it, with a no-op reporter as the fallback, so callers
 * need no check of their own. Fields and baggage are stored as shared constant values: a change
 * builds a new value and a new context and leaves the old one as it was. ExtractPropagation parses
 * incoming headers into baggage and copies selected members to fields and span attributes;
 * InjectPropagation writes the baggage back out.
 */
#include "observability/observability.h"

#include <algorithm>
#include <cstring>

#include "base/utf8.h"

namespace observability {

namespace {

// Context keys: the addresses of these tags.
const char kReporterKey = 0;
// The context stores values without their type, so only a Fields may be put under this key; the
// casts on reading depend on it. The same holds for the Baggage under the next key.
const char kFieldsKey = 0;
const char kBaggageKey = 0;

// Stands in when a context has no reporter. StartSpan gives back the context it was passed, and
// the metric calls return a null error, which means success.
class Noop final : public Reporter {
 public:
  std::pair<base::Context, FinishFunc> StartSpan(const base::Context& ctx, std::string_view,
                                                 const SpanOptions&) override {
    // A capture-less callable fits std::function's local storage: no allocation per span.
    return {ctx, [](const base::Error&) {}};
  }
  void SetSpanAttribute(const base::Context&, std::string_view, const Value&) override {}
  void SetSpanAttributes(const base::Context&, const Fields&) override {}
  base::Error Count(const base::Context&, std::string_view, int64_t, const Fields&) override {
    return nullptr;
  }
  base::Error Incr(const base::Context&, std::string_view, const Fields&) override {
    return nullptr;
  }
  base::Error Timing(const base::Context&, std::string_view, std::chrono::nanoseconds,
                     const Fields&) override {
    return nullptr;
  }
  base::Error Gauge(const base::Context&, std::string_view, double, const Fields&) override {
    return nullptr;
  }
  base::Error Teardown(const base::Context&) override { return nullptr; }
};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating NUL of its string, so without the second test a NUL byte
  // would count as a token character.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// baggage-octet: printable ASCII except space, '"', ',', ';' and '\'.
bool IsBaggageOctet(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Lets '%' through, so the decoder and the encoder each treat it separately.
  return u >= 0x21 && u <= 0x7e && c != '"' && c != ',' && c != ';' && c != '\\';
}

bool IsToken(std::string_view s) {
  // Without this an empty key, as in "=1", would pass the loop and be accepted.
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Checks a value's characters and decodes its percent escapes; false when malformed.
bool DecodeValue(std::string_view raw, std::string& decoded) {
  decoded.clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    // Tests the raw text, before decoding: a literal comma is refused, but "%2C" may bring one
    // into the decoded value.
    if (!IsBaggageOctet(c)) return false;
    if (c != '%') {
      decoded.push_back(c);
      continue;
    }
    // Both digits must be there. For "%41" at i = 0 this tests 2 >= 3 and goes on to 4 * 16 + 1 =
    // 65, an 'A'; for "%4" it tests 2 >= 2 and fails.
    if (i + 2 >= raw.size()) return false;
    const int hi = HexValue(raw[i + 1]), lo = HexValue(raw[i + 2]);
    if (hi < 0 || lo < 0) return false;
    decoded.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // Checked on the whole result, since one character may be spread over several escapes.
  return base::ValidUtf8(decoded);
}

// One list member; false when malformed.
bool ParseMember(std::string_view text, BaggageMember& member) {
  const size_t semi = text.find(';');
  const std::string_view pair = text.substr(0, semi);
  const size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return false;
  const std::string_view key = TrimOws(pair.substr(0, eq));
  if (!IsToken(key)) return false;
  // Writes into member before the rest has been checked, so after a false return its content is
  // mixed and must not be used.
  if (!DecodeValue(TrimOws(pair.substr(eq + 1)), member.value)) return false;
  member.key = std::string(key);
  // The caller reuses one member for the whole list, so properties of the one before would
  // otherwise stay.
  member.properties.clear();
  if (semi == std::string_view::npos) return true;
  std::string_view rest = text.substr(semi + 1);
  std::string scratch;
  while (true) {
    const size_t next = rest.find(';');
    const std::string_view prop = rest.substr(0, next);
    const size_t peq = prop.find('=');
    const std::string_view pkey = TrimOws(prop.substr(0, peq));
    // An empty property is refused too, so a trailing ';' as in "a=1;" makes the whole member
    // malformed.
    if (!IsToken(pkey)) return false;
    if (peq == std::string_view::npos) {
      member.properties.emplace_back(pkey);
    } else {
      // Kept encoded as received: properties are passed on, never interpreted.
      const std::string_view pvalue = TrimOws(prop.substr(peq + 1));
      // Only the verdict counts; the decoded text in scratch is thrown away.
      if (!DecodeValue(pvalue, scratch)) return false;
      member.properties.push_back(std::string(pkey) + "=" + std::string(pvalue));
    }
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  return true;
}

// The reverse of DecodeValue. '%' is escaped although it is a permitted character, or the decoder
// would take it for the start of an escape: "a,b%" becomes "a%2Cb%25".
std::string EncodeValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : value) {
    if (IsBaggageOctet(c) && c != '%') {
      out.push_back(c);
    } else {
      // Where char is signed, a byte above 0x7F would give a negative index into kHex.
      const auto u = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

// Chooses the members that are copied to fields and span attributes; the others still travel on as
// baggage. The prefixes are case-sensitive.
bool Propagated(std::string_view key) {
  return key.starts_with("user.") || key.starts_with("com.tarnwick.");
}

}  // namespace

// ---- reporter ----------------------------------------------------------------------------------

std::shared_ptr<Reporter> NoopReporter() {
  // Never deleted, so the reporter can still be used while other static objects are being
  // destroyed at exit.
  static const auto* instance = new std::shared_ptr<Reporter>(std::make_shared<Noop>());
  return *instance;
}

base::Context WithReporter(const base::Context& ctx, std::shared_ptr<Reporter> reporter) {
  // The pointer is already a Reporter pointer when its type is erased, so the cast back to
  // Reporter in FromContext yields the same object whatever its concrete class.
  return ctx.WithValue(&kReporterKey, std::shared_ptr<const void>(std::move(reporter)));
}

std::shared_ptr<Reporter> FromContext(const base::Context& ctx) {
  if (auto v = ctx.Value(&kReporterKey)) {
    return std::const_pointer_cast<Reporter>(std::static_pointer_cast<const Reporter>(v));
  }
  return NoopReporter();
}

std::pair<base::Context, FinishFunc> StartSpan(const base::Context& ctx, std::string_view name,
                                               const SpanOptions& options) {
  // The temporary shared_ptr lives until the end of the statement and so keeps the reporter alive
  // during the call.
  return FromContext(ctx)->StartSpan(ctx, name, options);
}

void SetSpanAttribute(const base::Context& ctx, std::string_view key, const Value& value) {
  FromContext(ctx)->SetSpanAttribute(ctx, key, value);
}

void SetSpanAttributes(const base::Context& ctx, const Fields& fields) {
  FromContext(ctx)->SetSpanAttributes(ctx, fields);
}

void SetSpanSampledIn(const base::Context& ctx) { SetSpanAttribute(ctx, "meta.keep.span", true); }

// This and the three functions below drop the reporter's error: a metric that fails doesn't affect
// the caller.
void Count(const base::Context& ctx, std::string_view name, int64_t value, const Fields& tags) {
  (void)FromContext(ctx)->Count(ctx, name, value, tags);
}

void Incr(const base::Context& ctx, std::string_view name, const Fields& tags) {
  (void)FromContext(ctx)->Incr(ctx, name, tags);
}

void Timing(const base::Context& ctx, std::string_view name, std::chrono::nanoseconds value,
            const Fields& tags) {
  (void)FromContext(ctx)->Timing(ctx, name, value, tags);
}

void Gauge(const base::Context& ctx, std::string_view name, double value, const Fields& tags) {
  (void)FromContext(ctx)->Gauge(ctx, name, value, tags);
}

// ---- fields ------------------------------------------------------------------------------------

base::Context WithFields(const base::Context& ctx, const Fields& fields) {
  if (fields.empty()) return ctx;
  // Starts from the new fields and adds the old ones: {b: 3} over {a: 1, b: 2} gives {a: 1, b: 3}.
  Fields merged = fields;
  // insert keeps the new value when a key is already present
  if (auto old = ctx.Value(&kFieldsKey)) {
    const auto& prev = *std::static_pointer_cast<const Fields>(old);
    merged.insert(prev.begin(), prev.end());
  }
  return ctx.WithValue(&kFieldsKey, std::make_shared<const Fields>(std::move(merged)));
}

Fields FieldsFrom(const base::Context& ctx) {
  if (auto v = ctx.Value(&kFieldsKey)) return *std::static_pointer_cast<const Fields>(v);
  return {};
}

// ---- classification ----------------------------------------------------------------------------

bool IsWarning(const base::Error& err) { return err && base::Is(err, base::kWarning); }

// Cancellation and an expired deadline count as warnings here, but not in IsWarning.
bool ReportAsWarning(const base::Error& err) {
  return IsWarning(err) ||
         (err && (base::Is(err, base::kCanceled) || base::Is(err, base::kDeadlineExceeded)));
}

// ---- propagation -------------------------------------------------------------------------------

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char x = Lower(a[i]), y = Lower(b[i]);
    if (x != y) return x < y;
  }
  // With a common prefix the shorter one comes first. Names that differ only in ASCII case are
  // less in neither direction, so an ordered container treats them as equal keys.
  return a.size() < b.size();
}

Baggage ParseBaggage(std::string_view header) {
  Baggage baggage;
  BaggageMember member;
  while (true) {
    const size_t comma = header.find(',');
    const std::string_view text = TrimOws(header.substr(0, comma));
    // An empty or malformed member is passed over, and the rest of the list still counts.
    if (!text.empty() && ParseMember(text, member)) {
      // A repeated key takes the later value but keeps its first place: "a=1,b=2,a=3" gives a=3,
      // b=2.
      auto same = std::find_if(baggage.begin(), baggage.end(),
                               [&](const BaggageMember& m) { return m.key == member.key; });
      if (same != baggage.end()) {
        *same = member;
      } else {
        baggage.push_back(member);
      }
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return baggage;
}

Baggage BaggageFrom(const base::Context& ctx) {
  if (auto v = ctx.Value(&kBaggageKey)) return *std::static_pointer_cast<const Baggage>(v);
  return {};
}

void InjectPropagation(const base::Context& ctx, Headers& headers) {
  const auto v = ctx.Value(&kBaggageKey);
  // Without baggage in the context, a baggage header that is already there stays untouched.
  if (!v) return;
  const auto& baggage = *std::static_pointer_cast<const Baggage>(v);
  std::string text;
  for (const BaggageMember& m : baggage) {
    if (!text.empty()) text.push_back(',');
    text.append(m.key).push_back('=');
    text.append(EncodeValue(m.value));
    // Properties were kept encoded, so encoding them again would turn each '%' into "%25".
    for (const std::string& p : m.properties) text.append(";").append(p);
  }
  // Needed because emplace doesn't overwrite: an old entry would survive, alone or next to the new
  // one.
  headers.erase("baggage");
  headers.emplace("baggage", std::move(text));
}

base::Context ExtractPropagation(const base::Context& ctx, const Headers& headers) {
  std::string combined;
  auto [begin, end] = headers.equal_range("baggage");
  for (auto it = begin; it != end; ++it) {
    // Several baggage headers are read as one list, so a key in a later header replaces the same
    // key from an earlier one.
    if (!combined.empty()) combined.push_back(',');
    combined.append(it->second);
  }
  Baggage baggage = ParseBaggage(combined);
  if (baggage.empty()) return ctx;

  // Has to be filled before the baggage is moved into the new context below.
  Fields fields;
  for (const BaggageMember& m : baggage) {
    if (Propagated(m.key)) fields[m.key] = m.value;
  }
  base::Context result =
      ctx.WithValue(&kBaggageKey, std::make_shared<const Baggage>(std::move(baggage)));
  if (!fields.empty()) {
    // Values from the headers win over fields of the same name already in the context.
    result = WithFields(result, fields);
    SetSpanAttributes(result, fields);
  }
  return result;
}

}  // namespace observability
