#pragma once
// The rows of a result set, kept compactly: the texts of all cells in one buffer, and for each
// cell where its text ends and whether it is NULL. A large result then costs about its text,
// where a string per cell cost some 40 bytes more a cell and a block of its own for most.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quarn::dbclient {

// A cell as read: its text, or none for NULL. The text belongs to the rows that hold it.
using Cell = std::optional<std::string_view>;
// A row of cells with texts of their own, as callers build them and a CSV file is read.
using Row = std::vector<std::optional<std::string>>;

class Rows;

// Walks what gives its items by index (a row its cells, the rows their rows), each item a view
// made when it is read. A row is held by value, so that the walk may outlive a row that was a
// temporary; the rows by pointer.
template <class Source, class Item>
class IndexIterator {
 public:
  using value_type = Item;
  using reference = Item;
  using difference_type = std::ptrdiff_t;
  using iterator_category = std::input_iterator_tag;
  using iterator_concept = std::forward_iterator_tag;
  IndexIterator() = default;
  IndexIterator(Source source, std::size_t at) : source_(source), at_(at) {}
  Item operator*() const {
    if constexpr (std::is_pointer_v<Source>)
      return (*source_)[at_];
    else
      return source_[at_];
  }
  IndexIterator& operator++() {
    ++at_;
    return *this;
  }
  IndexIterator operator++(int) {
    auto before = *this;
    ++at_;
    return before;
  }
  bool operator==(const IndexIterator& other) const { return at_ == other.at_; }

 private:
  Source source_{};
  std::size_t at_ = 0;
};

// One row of a set's rows; valid while they are neither changed nor gone.
class RowView {
 public:
  using iterator = IndexIterator<RowView, Cell>;
  using const_iterator = iterator;
  using value_type = Cell;
  RowView() = default;
  RowView(const Rows& rows, std::size_t first, std::size_t end, std::size_t text)
      : rows_(&rows), first_(first), end_(end), text_(text) {}
  std::size_t size() const { return end_ - first_; }
  bool empty() const { return end_ == first_; }
  Cell operator[](std::size_t i) const;
  Cell at(std::size_t i) const;  // throws std::out_of_range past the last cell
  Cell front() const { return (*this)[0]; }
  Cell back() const { return (*this)[size() - 1]; }
  iterator begin() const;
  iterator end() const;
  friend bool operator==(const RowView& row, const Row& cells);

 private:
  const Rows* rows_ = nullptr;
  std::size_t first_ = 0, end_ = 0;  // cell indexes in rows_
  std::size_t text_ = 0;             // where the row's text starts
};

inline RowView::iterator RowView::begin() const { return {*this, 0}; }
inline RowView::iterator RowView::end() const { return {*this, size()}; }

class Rows {
 public:
  using iterator = IndexIterator<const Rows*, RowView>;
  using const_iterator = iterator;
  using value_type = RowView;
  Rows() = default;
  Rows(std::initializer_list<Row> rows);
  Rows(const std::vector<Row>& rows);

  std::size_t size() const { return row_ends_.size(); }
  bool empty() const { return row_ends_.empty(); }
  RowView operator[](std::size_t r) const {
    const RowEnd start = r == 0 ? RowEnd{} : row_ends_[r - 1];
    return {*this, start.cells, row_ends_[r].cells, start.text};
  }
  RowView at(std::size_t r) const;  // throws std::out_of_range past the last row
  RowView front() const { return (*this)[0]; }
  RowView back() const { return (*this)[size() - 1]; }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

  // A row is added cell by cell, then ended; the cells added since the last end are its cells.
  // A row's text may be up to 2 GiB (more is refused with std::length_error; the servers' own
  // limits on a row's size are lower).
  void add_cell(std::string_view text);
  void add_null();
  void end_row();
  // Whether cells were added since the last end, and dropping them (a row read only in part).
  bool row_open() const { return cells_.size() > last_end().cells; }
  void drop_open_row();
  // The same for the last ended row (a row that a cut output may have ended early).
  void drop_last_row();
  void push_back(const Row& row);
  void clear();
  // The bytes of all cell texts and the number of cells, for sizing what is written from them.
  std::size_t text_size() const { return text_.size(); }
  // All cell texts, one after another.
  std::string_view text() const { return text_; }
  std::size_t cell_count() const { return cells_.size(); }

  bool operator==(const Rows&) const = default;
  friend bool operator==(const Rows& rows, const std::vector<Row>& cells);

 private:
  friend class RowView;
  struct RowEnd {
    std::size_t cells = 0;  // in cells_
    std::size_t text = 0;   // in text_
    bool operator==(const RowEnd&) const = default;
  };
  RowEnd last_end() const { return row_ends_.empty() ? RowEnd{} : row_ends_.back(); }
  Cell cell(std::size_t i, std::size_t row_first, std::size_t row_text) const;
  std::string text_;
  // Each cell's end, counted from its row's first byte and shifted left by one, with the low bit
  // set for NULL: 4 bytes a cell.
  std::vector<std::uint32_t> cells_;
  std::vector<RowEnd> row_ends_;
};

// A cell with a text of its own.
std::optional<std::string> owned(Cell cell);

}  // namespace quarn::dbclient
