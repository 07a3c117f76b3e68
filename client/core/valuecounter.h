#pragma once
// Counts the values of a JSON text as it arrives, piece by piece, holding none of it: a reply of more than
// MAX_VALUES values can be refused before its whole text is received, let alone parsed. It counts what the
// parser counts (objects, arrays, texts, numbers, true, false and null; a member's key is no value), so JSON
// the parser takes is never refused. At the first byte that cannot be JSON (a raw NUL anywhere, as for the
// parser) it stops counting and leaves the verdict on the text to the parser. A number that ends the text is
// counted only once something follows it.

#include "client/core/clientexport.h"

#include <string>
#include <string_view>

namespace client::jsontext {

class KVMR_CLIENT_EXPORT ValueCounter {
  public:
    enum class Verdict {
        Counting, // JSON so far, within the bounds
        NotJson,  // a byte that cannot be JSON came: counting stopped
        TooDeep,  // arrays and objects nest deeper than MAX_DEPTH
        TooMany,  // more than MAX_VALUES values
    };

    // Reads the next piece of the text; a piece may end anywhere, inside a text, an escape or a number.
    Verdict feed(std::string_view piece);

    Verdict verdict() const { return verdict_; }
    long long values() const { return values_; }
    // The position (from 1) of the byte at which counting stopped; 0 while it goes on.
    long long stoppedAt() const { return stoppedAt_; }
    // For a text refused at a bound, where and why ("stopped at byte 17, JSON of more than ... values"),
    // quoting none of it; empty otherwise.
    std::string refusal() const;

  private:
    enum class State {
        Start,      // before the first byte: a UTF-8 byte order mark may come, as the parser skips it
        Value,      // a value must come
        ValueOrEnd, // just after "[": a value or "]"
        Key,        // after "," in an object: a member's key
        KeyOrEnd,   // just after "{": a member's key or "}"
        Colon,      // after a key
        AfterValue, // ",", "]" or "}" as the enclosing level allows, or the end of the text
        Text,       // inside a string
        Escape,     // after "\" in a string
        Hex,        // in the four digits of "\u"
        Number,     // inside a number (see number_)
        Word,       // inside true, false, null or the byte order mark (see word_)
    };
    // Where a number stands: what may follow.
    enum class Digits { Minus, Zero, Integer, Point, Fraction, E, ESign, Exponent };

    // Takes byte `c`; false when `c` ends a number without being part of it and is to be read again.
    bool take(unsigned char c);
    void counted();
    void stop(Verdict verdict);
    void valueDone();
    bool startValue(unsigned char c);

    Verdict verdict_ = Verdict::Counting;
    State state_ = State::Start;
    Digits number_ = Digits::Minus;
    std::string levels_;         // 'o' or 'a' per open object or array, innermost last
    bool key_ = false;           // the string being read is a member's key
    int hexLeft_ = 0;            // digits of "\u" still to come
    const char* word_ = nullptr; // the rest of the word being read
    bool wordCounts_ = false;    // the word is a value (not the byte order mark)
    long long values_ = 0;
    long long position_ = 0; // bytes read
    long long stoppedAt_ = 0;
};

} // namespace client::jsontext
