/*
 * Checks a JSON text arriving in pieces with a byte-at-a-time state machine. feed hands each byte
 * to take, which keeps only a state, one character per open level and counters. startValue counts
 * arrays and objects at their opening bracket, while strings, words and numbers are counted
 * through valueDone when they end. Once stop fixes a verdict, feed ignores further bytes.
 */
#include "client/core/valuecounter.h"

#include "client/core/jsontext.h"

namespace client::jsontext {

namespace {
bool isSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool isHex(unsigned char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
} // namespace

ValueCounter::Verdict ValueCounter::feed(std::string_view piece) {
    // position_ is raised before the byte is examined, so stoppedAt_ is the 1-based index of the
    // byte that caused the stop.
    for (size_t i = 0; i < piece.size() && verdict_ == Verdict::Counting; ++i) {
        ++position_;
        const auto c = static_cast<unsigned char>(piece[i]);
        // Most of a text is plain characters of strings: skipped here without the state machine.
        if (state_ == State::Text && c != '"' && c != '\\' && c >= 0x20) continue;
        // take answers false when a byte ended a number, or left Start, and must be read again in
        // the new state. In [12] the ] ends 12, is read again in AfterValue and closes the array.
        while (!take(c) && verdict_ == Verdict::Counting) {
        }
    }
    return verdict_;
}

std::string ValueCounter::refusal() const {
    if (verdict_ != Verdict::TooMany && verdict_ != Verdict::TooDeep) return {};
    return "stopped at byte " + std::to_string(stoppedAt_) + ", " +
           (verdict_ == Verdict::TooMany ? tooManyValuesText() : tooDeepText());
}

void ValueCounter::stop(Verdict verdict) {
    verdict_ = verdict;
    stoppedAt_ = position_;
}

void ValueCounter::counted() {
    // The value that makes the count exceed MAX_VALUES is the one refused.
    if (++values_ > MAX_VALUES) stop(Verdict::TooMany);
}

void ValueCounter::valueDone() {
    counted();
    state_ = State::AfterValue;
}

bool ValueCounter::startValue(unsigned char c) {
    switch (c) {
    case '{':
    case '[':
        counted();
        levels_ += c == '{' ? 'o' : 'a';
        // Checked after the push, so MAX_DEPTH open levels are allowed and the next one is
        // refused.
        if (int(levels_.size()) > MAX_DEPTH) stop(Verdict::TooDeep);
        state_ = c == '{' ? State::KeyOrEnd : State::ValueOrEnd;
        return true;
    case '"':
        key_ = false;
        state_ = State::Text;
        return true;
    case 't':
    case 'f':
    case 'n':
        // word_ points past the first letter, which is already read.
        word_ = c == 't' ? "rue" : c == 'f' ? "alse" : "ull";
        wordCounts_ = true;
        state_ = State::Word;
        return true;
    case '-':
    case '0':
        number_ = c == '-' ? Digits::Minus : Digits::Zero;
        state_ = State::Number;
        return true;
    default:
        if (isDigit(c)) {
            number_ = Digits::Integer;
            state_ = State::Number;
            return true;
        }
        return false;
    }
}

bool ValueCounter::take(unsigned char c) {
    switch (state_) {
    case State::Start:
        // A leading 0xEF must go on as BB BF, a byte order mark that is not counted. Any other
        // first byte is read again as the start of the value.
        if (c == 0xEF) {
            word_ = "\xBB\xBF";
            wordCounts_ = false;
            state_ = State::Word;
            return true;
        }
        state_ = State::Value;
        return false;
    case State::Value:
    case State::ValueOrEnd:
        if (isSpace(c)) return true;
        if (startValue(c)) return true;
        // ] closes only an array that is still empty, so [1,] is NotJson; } below works the same
        // way.
        if (c == ']' && state_ == State::ValueOrEnd) {
            levels_.pop_back();
            state_ = State::AfterValue;
            return true;
        }
        break;
    case State::Key:
    case State::KeyOrEnd:
        if (isSpace(c)) return true;
        if (c == '"') {
            key_ = true;
            state_ = State::Text;
            return true;
        }
        if (c == '}' && state_ == State::KeyOrEnd) {
            levels_.pop_back();
            state_ = State::AfterValue;
            return true;
        }
        break;
    case State::Colon:
        if (isSpace(c)) return true;
        if (c == ':') {
            state_ = State::Value;
            return true;
        }
        break;
    case State::AfterValue:
        if (isSpace(c)) return true;
        // At top level only blanks may follow the value: in 1 2 the 2 stops counting.
        if (levels_.empty()) break; // one value is the whole text
        if (c == ',') {
            state_ = levels_.back() == 'o' ? State::Key : State::Value;
            return true;
        }
        // The closed container was counted when it opened, so the state stays AfterValue.
        if (c == (levels_.back() == 'o' ? '}' : ']')) {
            levels_.pop_back();
            return true;
        }
        break;
    case State::Text:
        if (c == '"') {
            if (key_)
                state_ = State::Colon;
            else
                valueDone();
            return true;
        }
        if (c == '\\') {
            state_ = State::Escape;
            return true;
        }
        // Bytes from 0x20 up, multibyte UTF-8 included, are taken without checking their encoding.
        if (c >= 0x20) return true;
        break; // control characters must be escaped
    case State::Escape:
        if (c == 'u') {
            hexLeft_ = 4;
            state_ = State::Hex;
            return true;
        }
        if (std::string_view("\"\\/bfnrt").find(char(c)) != std::string_view::npos) {
            state_ = State::Text;
            return true;
        }
        break;
    case State::Hex:
        if (!isHex(c)) break;
        if (--hexLeft_ == 0) state_ = State::Text;
        return true;
    case State::Word:
        if (c != static_cast<unsigned char>(*word_)) break;
        // The literal ends at its terminating NUL.
        if (*++word_ == '\0') {
            if (wordCounts_)
                valueDone();
            else
                state_ = State::Value;
        }
        return true;
    case State::Number:
        switch (number_) {
        case Digits::Minus:
            if (!isDigit(c)) break;
            number_ = c == '0' ? Digits::Zero : Digits::Integer;
            return true;
        case Digits::Integer:
            if (isDigit(c)) return true;
            [[fallthrough]];
        // A leading zero takes no more digits: in 01 the 1 ends the number 0 and is then refused
        // in AfterValue.
        case Digits::Zero:
            if (c == '.') {
                number_ = Digits::Point;
                return true;
            }
            [[fallthrough]];
        case Digits::Fraction:
            if (number_ == Digits::Fraction && isDigit(c)) return true;
            if (c == 'e' || c == 'E') {
                number_ = Digits::E;
                return true;
            }
            valueDone(); // `c` follows the number
            return false;
        case Digits::Point:
            if (!isDigit(c)) break;
            number_ = Digits::Fraction;
            return true;
        case Digits::E:
            if (c == '+' || c == '-') {
                number_ = Digits::ESign;
                return true;
            }
            [[fallthrough]];
        case Digits::ESign:
            if (!isDigit(c)) break;
            number_ = Digits::Exponent;
            return true;
        case Digits::Exponent:
            if (isDigit(c)) return true;
            valueDone();
            return false;
        }
        break;
    }
    // Every break lands here. Answering true keeps feed from offering the byte again.
    stop(Verdict::NotJson);
    return true;
}

} // namespace client::jsontext
