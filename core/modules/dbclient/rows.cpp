/*
 * Keeps the cells of all rows in one text buffer and reads them back as views into it. Adding a
 * cell appends its text and a packed end mark, and the cells form a row only once end_row records
 * how far texts and marks have grown. Reading takes a cell's start from the mark before it, so
 * cells are added in order and dropped from the end.
 */
#include "core/modules/dbclient/rows.hpp"

#include <limits>
#include <stdexcept>

namespace quarn::dbclient {

Cell RowView::operator[](std::size_t i) const { return rows_->cell(first_ + i, first_, text_); }

Cell RowView::at(std::size_t i) const {
  if (i >= size()) throw std::out_of_range("RowView::at");
  return (*this)[i];
}

bool operator==(const RowView& row, const Row& cells) {
  if (row.size() != cells.size()) return false;
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (row[i] != cells[i]) return false;
  return true;
}

Rows::Rows(std::initializer_list<Row> rows) {
  for (const auto& row : rows) push_back(row);
}

Rows::Rows(const std::vector<Row>& rows) {
  for (const auto& row : rows) push_back(row);
}

RowView Rows::at(std::size_t r) const {
  if (r >= size()) throw std::out_of_range("Rows::at");
  return (*this)[r];
}

// For a row of "ab", NULL and "c" the marks are 4, 5 and 6: the last cell starts at 5 >> 1 = 2 and
// ends at 6 >> 1 = 3. The first cell starts at 0, since the mark before it belongs to the previous
// row.
Cell Rows::cell(std::size_t i, std::size_t row_first, std::size_t row_text) const {
  const std::uint32_t mark = cells_[i];
  if (mark & 1) return std::nullopt;
  const std::size_t start = i == row_first ? 0 : cells_[i - 1] >> 1;
  return std::string_view(text_.data() + row_text + start, (mark >> 1) - start);
}

void Rows::add_cell(std::string_view text) {
  const std::size_t end = text_.size() - last_end().text + text.size();
  // The shift leaves 31 bits for an end. The check comes before either buffer changes, so a throw
  // adds nothing.
  if (end > (std::numeric_limits<std::uint32_t>::max() >> 1)) throw std::length_error("a result row over 2 GiB");
  text_ += text;
  cells_.push_back(static_cast<std::uint32_t>(end << 1));
}

void Rows::add_null() {
  const std::size_t end = text_.size() - last_end().text;
  cells_.push_back(static_cast<std::uint32_t>(end << 1 | 1));
}

void Rows::end_row() { row_ends_.push_back({cells_.size(), text_.size()}); }

void Rows::drop_open_row() {
  const RowEnd kept = last_end();
  cells_.resize(kept.cells);
  text_.resize(kept.text);
}

void Rows::drop_last_row() {
  drop_open_row();
  if (row_ends_.empty()) return;
  row_ends_.pop_back();
  // With its end gone, the popped row counts as open, so the same cut removes it.
  drop_open_row();
}

void Rows::push_back(const Row& row) {
  for (const auto& cell : row) {
    if (cell)
      add_cell(*cell);
    else
      add_null();
  }
  end_row();
}

void Rows::clear() {
  text_.clear();
  cells_.clear();
  row_ends_.clear();
}

bool operator==(const Rows& rows, const std::vector<Row>& cells) {
  if (rows.size() != cells.size()) return false;
  for (std::size_t r = 0; r < cells.size(); ++r)
    if (!(rows[r] == cells[r])) return false;
  return true;
}

std::optional<std::string> owned(Cell cell) {
  if (!cell) return std::nullopt;
  return std::string(*cell);
}

}  // namespace quarn::dbclient
