// Building, reading and writing numeric arrays: the contiguous blocks in
// which large measurement data travel from the library to the reply.
#include "numeric_array.h"

#include <bit>

#include "errors.h"
#include "json_writer.h"

namespace chronode {

// Lengths and elements are copied with memcpy in the machine's own byte order, so another order
// would change the layout.
static_assert(std::endian::native == std::endian::little, "the block layout is little-endian");

namespace {

// Marks a Value's binary as a numeric array ("CNDA" read as a number).
constexpr std::uint64_t kNumericArraySubtype = 0x41444E43;

// Lays out a block: the four-byte mark, the type, the number of dimensions, two zero bytes, then 8
// bytes for each dimension's length and 8 for each element. A 2 by 3 array takes 8 + 16 + 48 = 72
// bytes, with its elements from byte 24. The vector starts zeroed, so elements not yet set are
// zero bits.
std::vector<std::uint8_t> block(ElementType type, std::vector<std::uint64_t> shape) {
  std::size_t n = 1;
  for (auto d : shape) n *= d;
  std::vector<std::uint8_t> bytes(8 + 8 * shape.size() + 8 * n);
  std::memcpy(bytes.data(), "CNDA", 4);
  bytes[4] = static_cast<std::uint8_t>(type);
  bytes[5] = static_cast<std::uint8_t>(shape.size());
  for (std::size_t k = 0; k < shape.size(); ++k) std::memcpy(bytes.data() + 8 + 8 * k, &shape[k], 8);
  return bytes;
}

// The order of the tests matters: 16 bytes are the fixed part plus one length, so the mark, type
// and dimension bytes can be read after the first test. The header must fit before the element
// count is used, and the total must then match exactly.
bool isBlock(const std::vector<std::uint8_t>& b) {
  if (b.size() < 16 || std::memcmp(b.data(), "CNDA", 4) != 0) return false;
  if (b[4] != 1 && b[4] != 2) return false;
  if (b[5] != 1 && b[5] != 2) return false;
  NumericArrayView v(b.data(), b.size());
  return b.size() >= v.headerSize() && b.size() == v.headerSize() + 8 * v.size();
}

// Formats elements into a stack buffer and hands it to the output a chunk
// at a time: one bounds check and one copy per chunk rather than two
// appends per element.
class ChunkWriter {
 public:
  explicit ChunkWriter(std::string& out) : out_(out) {}
  // Writes out what is left in the chunk, so writeArray can return early without a flush of its
  // own.
  ~ChunkWriter() { flush(); }
  // Room for one element with its separator.
  char* room() {
    // The margin covers a two-character separator and the longest number. A flush rewinds p_, so a
    // pointer from room() must be used and passed to advance() before the next room() or put().
    if (static_cast<std::size_t>(end_ - p_) < kMaxJsonNumber + 4) flush();
    return p_;
  }
  void advance(char* to) { p_ = to; }
  void put(char c) { *room() = c, ++p_; }
  void flush() {
    out_.append(chunk_, p_);
    p_ = chunk_;
  }

 private:
  std::string& out_;
  char chunk_[16 * 1024];
  char* p_ = chunk_;
  char* const end_ = chunk_ + sizeof chunk_;
};

// The element type is a template argument, so the choice of reader and formatter is made once per
// array, not per element.
template <ElementType type>
void writeRow(ChunkWriter& w, const NumericArrayView& a, std::size_t first, std::size_t n) {
  w.put('[');
  for (std::size_t i = 0; i < n; ++i) {
    char* p = w.room();
    if (i) *p++ = ',', *p++ = ' ';
    if constexpr (type == ElementType::Int64) {
      w.advance(writeJsonInt(p, a.intAt(first + i)));
    } else {
      w.advance(writeJsonFloat(p, a.floatAt(first + i)));
    }
  }
  w.put(']');
}

template <ElementType type>
void writeArray(std::string& out, const NumericArrayView& a) {
  ChunkWriter w(out);
  if (a.dimensions() == 1) return writeRow<type>(w, a, 0, a.size());
  w.put('[');
  for (std::size_t r = 0; r < a.rows(); ++r) {
    if (r) w.put(','), w.put(' ');
    // Elements lie row after row: with 3 columns, row 1 starts at element 3.
    writeRow<type>(w, a, r * a.columns(), a.columns());
  }
  w.put(']');
}

}  // namespace

NumericArray::NumericArray(ElementType type, std::size_t n) : bytes_(block(type, {n})) {}

NumericArray::NumericArray(ElementType type, std::size_t rows, std::size_t columns)
    : bytes_(block(type, {rows, columns})) {}

NumericArray NumericArray::ints(const std::vector<std::int64_t>& values) {
  NumericArray a(ElementType::Int64, values.size());
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!values.empty()) std::memcpy(a.elements(), values.data(), 8 * values.size());
  return a;
}

NumericArray NumericArray::floats(const std::vector<double>& values) {
  NumericArray a(ElementType::Float64, values.size());
  if (!values.empty()) std::memcpy(a.elements(), values.data(), 8 * values.size());
  return a;
}

// Callable on an expiring array only, because the block is moved into the Value and the array
// gives up its bytes.
Value NumericArray::toValue() && { return Value::binary(std::move(bytes_), kNumericArraySubtype); }

std::optional<NumericArrayView> NumericArrayView::of(const Value& v) {
  if (!v.is_binary()) return std::nullopt;
  const auto& bin = v.get_binary();
  if (!bin.has_subtype() || bin.subtype() != kNumericArraySubtype || !isBlock(bin)) return std::nullopt;
  return NumericArrayView(bin.data(), bin.size());
}

bool isNumericArray(const Value& v) { return NumericArrayView::of(v).has_value(); }

// Rebuilds v with each numeric array in it turned into ordinary lists, recursing through lists and
// objects. A 2 by 2 array holding 1, 2, 3, 4 becomes [[1, 2], [3, 4]]; other values, including
// binaries that are not numeric arrays, come back as they are.
Value plainValue(const Value& v) {
  if (auto a = NumericArrayView::of(v)) {
    auto element = [&](std::size_t i) {
      return a->type() == ElementType::Int64 ? Value(a->intAt(i)) : Value(a->floatAt(i));
    };
    Value out = Value::array();
    if (a->dimensions() == 1) {
      for (std::size_t i = 0; i < a->size(); ++i) out.push_back(element(i));
      return out;
    }
    for (std::size_t r = 0; r < a->rows(); ++r) {
      Value row = Value::array();
      for (std::size_t c = 0; c < a->columns(); ++c) row.push_back(element(r * a->columns() + c));
      out.push_back(std::move(row));
    }
    return out;
  }
  if (v.is_array()) {
    Value out = Value::array();
    for (const auto& item : v) out.push_back(plainValue(item));
    return out;
  }
  if (v.is_object()) {
    Value out = Value::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = plainValue(it.value());
    return out;
  }
  return v;
}

// Flattens v in order. Besides a numeric array it takes a list whose items are numbers or lists of
// numbers, so [1, [2, 3]] gives 1, 2, 3. A third level of nesting, a boolean or a text throws; an
// empty list gives an empty result.
std::vector<double> numbersOf(const Value& v, const std::string& what) {
  std::vector<double> out;
  if (auto a = NumericArrayView::of(v)) {
    out.reserve(a->size());
    for (std::size_t i = 0; i < a->size(); ++i) out.push_back(a->number(i));
    return out;
  }
  auto add = [&](const Value& item) {
    if (!item.is_number()) throw RuntimeError(what + " must be a list of numbers, got " + valueRepr(plainValue(v)));
    out.push_back(item.get<double>());
  };
  if (!v.is_array()) throw RuntimeError(what + " must be a list of numbers, got " + valueRepr(plainValue(v)));
  for (const auto& item : v) {
    if (item.is_array()) {
      for (const auto& inner : item) add(inner);
    } else {
      add(item);
    }
  }
  return out;
}

void appendNumericArrayJson(std::string& out, const NumericArrayView& a) {
  // Room for the longest number text and its separator, so the output never
  // grows by copying; pages of the room left unused are never touched.
  out.reserve(out.size() + a.size() * (a.type() == ElementType::Int64 ? 22 : 26) + 2 * a.rows() + 2);
  // The type is tested here once and selects the writer for the whole array.
  if (a.type() == ElementType::Int64) {
    writeArray<ElementType::Int64>(out, a);
  } else {
    writeArray<ElementType::Float64>(out, a);
  }
}

// Gives the reply as one block, or nullopt when result has no such form; result is then left as it
// was. Only a result that is itself a numeric array is emptied by the move; a list of arrays is
// copied into a new block.
std::optional<std::vector<std::uint8_t>> binaryReply(Value& result) {
  // The block is the reply: its bytes change owner.
  if (isNumericArray(result)) return std::move(static_cast<std::vector<std::uint8_t>&>(result.get_binary()));
  // A list of flat arrays of one length (a pair such as data and errors): rows.
  if (!result.is_array() || result.empty()) return std::nullopt;
  std::vector<NumericArrayView> rows;
  for (const auto& item : result) {
    auto a = NumericArrayView::of(item);
    // A single item that is no numeric array, has two dimensions or differs in length rules out
    // the block, since rows must be equally long.
    if (!a || a->dimensions() != 1 || (!rows.empty() && a->size() != rows[0].size())) return std::nullopt;
    rows.push_back(*a);
  }
  bool allInts = true;
  // One float row makes the whole block float: integer data with float errors gives two Float64
  // rows.
  for (const auto& r : rows) allInts = allInts && r.type() == ElementType::Int64;
  NumericArray out(allInts ? ElementType::Int64 : ElementType::Float64, rows.size(), rows[0].size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      // With rows of 3 elements, element 1 of row 1 goes to index 4.
      std::size_t k = r * rows[0].size() + i;
      if (allInts) {
        out.setInt(k, rows[r].intAt(i));
      } else {
        out.setFloat(k, rows[r].number(i));
      }
    }
  }
  return std::move(out).bytes();
}

}  // namespace chronode
