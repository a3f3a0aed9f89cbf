// Shared, copy-on-write storage for the lists of the project document.
//
// SharedList<T> is a list of T with value semantics: copying it copies one
// pointer, and the copy shares the list and every element with the original.
// The first change through a list copies only what it touches: the list of
// element pointers (when another list shares it) and the one element edited
// (when another list shares that). Shared storage is never changed, so copies
// may be read on other threads while their owner edits its own copy; the
// reference counts are atomic.
//
// Reading looks like a std::vector that is always const: operator[], front,
// back and iteration give const references. Changing an element goes through
// edit(i), which returns a reference to an element owned by this list alone.
// That reference stays valid while the list is changed elsewhere (elements
// live in their own storage) but must not be used after the list has been
// copied: the element is then shared and a write through the old reference
// would show in the copy. Take a fresh one with edit(i) instead.
#pragma once

#include <algorithm>
#include <atomic>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

namespace zinvo {

namespace detail {

// One heap-held value with its count of owners.
template <typename T>
struct SharedNode {
  std::atomic<std::size_t> refs{1};
  T value;

  template <typename... Args>
  explicit SharedNode(Args&&... args) : value(std::forward<Args>(args)...) {}
};

// An owning pointer to a shared value; null only when default-made or moved
// from.
template <typename T>
class SharedRef {
 public:
  SharedRef() noexcept = default;
  template <typename... Args>
  static SharedRef make(Args&&... args) {
    SharedRef r;
    r.node_ = new SharedNode<T>(std::forward<Args>(args)...);
    return r;
  }
  SharedRef(const SharedRef& other) noexcept : node_(other.node_) {
    if (node_) node_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedRef(SharedRef&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
  SharedRef& operator=(SharedRef other) noexcept {
    std::swap(node_, other.node_);
    return *this;
  }
  ~SharedRef() { release(); }

  explicit operator bool() const noexcept { return node_ != nullptr; }
  const T& get() const noexcept { return node_->value; }
  // Whether both point at the same storage.
  bool same(const SharedRef& other) const noexcept { return node_ == other.node_; }
  // The value for change, copied first unless this is its only owner.
  T& mut() {
    // Acquire pairs with the release of the last other owner, so its reads of
    // the value happen before this write.
    if (node_->refs.load(std::memory_order_acquire) != 1) *this = make(node_->value);
    return node_->value;
  }

 private:
  void release() noexcept {
    if (node_ && node_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete node_;
  }

  SharedNode<T>* node_ = nullptr;
};

}  // namespace detail

template <typename T>
class SharedList {
  using Item = detail::SharedRef<T>;
  using Items = std::vector<Item>;

 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = const T&;
  using const_reference = const T&;

  // Random-access iterator over the elements, read-only.
  class const_iterator {
   public:
    using iterator_concept = std::random_access_iterator_tag;
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using reference = const T&;
    using pointer = const T*;

    const_iterator() noexcept = default;
    const T& operator*() const noexcept { return at_->get(); }
    const T* operator->() const noexcept { return &at_->get(); }
    const T& operator[](difference_type n) const noexcept { return at_[n].get(); }
    const_iterator& operator++() noexcept { return ++at_, *this; }
    const_iterator operator++(int) noexcept { return const_iterator(at_++); }
    const_iterator& operator--() noexcept { return --at_, *this; }
    const_iterator operator--(int) noexcept { return const_iterator(at_--); }
    const_iterator& operator+=(difference_type n) noexcept { return at_ += n, *this; }
    const_iterator& operator-=(difference_type n) noexcept { return at_ -= n, *this; }
    friend const_iterator operator+(const_iterator i, difference_type n) noexcept { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) noexcept { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) noexcept { return i -= n; }
    friend difference_type operator-(const_iterator a, const_iterator b) noexcept {
      return a.at_ - b.at_;
    }
    friend bool operator==(const_iterator a, const_iterator b) noexcept { return a.at_ == b.at_; }
    friend auto operator<=>(const_iterator a, const_iterator b) noexcept { return a.at_ <=> b.at_; }

   private:
    friend class SharedList;
    explicit const_iterator(const Item* at) noexcept : at_(at) {}
    const Item* at_ = nullptr;
  };
  using iterator = const_iterator;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;
  using reverse_iterator = const_reverse_iterator;

  SharedList() noexcept = default;
  SharedList(std::initializer_list<T> values) { assign(values.begin(), values.end()); }
  explicit SharedList(const std::vector<T>& values) { assign(values.begin(), values.end()); }
  explicit SharedList(std::vector<T>&& values) {
    assign(std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
  }
  SharedList& operator=(std::initializer_list<T> values) {
    clear();
    assign(values.begin(), values.end());
    return *this;
  }
  SharedList& operator=(const std::vector<T>& values) {
    clear();
    assign(values.begin(), values.end());
    return *this;
  }
  SharedList& operator=(std::vector<T>&& values) {
    clear();
    assign(std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    return *this;
  }

  // --- reading ---

  size_type size() const noexcept { return items().size(); }
  bool empty() const noexcept { return items().empty(); }
  const T& operator[](size_type i) const noexcept { return items()[i].get(); }
  // Element i; std::out_of_range when i is not below size().
  const T& at(size_type i) const { return items().at(i).get(); }
  const T& front() const noexcept { return items().front().get(); }
  const T& back() const noexcept { return items().back().get(); }
  const_iterator begin() const noexcept { return const_iterator(items().data()); }
  const_iterator end() const noexcept { return const_iterator(items().data() + size()); }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }
  const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }
  // An independent std::vector of copies of the elements.
  std::vector<T> to_vector() const { return std::vector<T>(begin(), end()); }
  // Whether both lists are the same storage (then they are equal).
  bool shares_storage_with(const SharedList& other) const noexcept { return rep_.same(other.rep_); }

  // --- changing ---

  // Element i for change, owned by this list alone (see the file comment).
  T& edit(size_type i) { return items_mut()[i].mut(); }
  // Replaces element i.
  void set(size_type i, T value) { items_mut()[i] = Item::make(std::move(value)); }

  void push_back(const T& value) { items_mut().push_back(Item::make(value)); }
  void push_back(T&& value) { items_mut().push_back(Item::make(std::move(value))); }
  template <typename... Args>
  T& emplace_back(Args&&... args) {
    Items& v = items_mut();
    v.push_back(Item::make(std::forward<Args>(args)...));
    return v.back().mut();
  }
  const_iterator insert(const_iterator pos, T value) {
    const auto at = pos - begin();
    Items& v = items_mut();
    v.insert(v.begin() + at, Item::make(std::move(value)));
    return begin() + at;
  }
  const_iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  const_iterator erase(const_iterator first, const_iterator last) {
    const auto from = first - begin();
    const auto to = last - begin();
    if (from != to) {
      Items& v = items_mut();
      v.erase(v.begin() + from, v.begin() + to);
    }
    return begin() + from;
  }
  // Removes the elements for which pred(const T&) holds; returns how many.
  template <typename Pred>
  size_type erase_if(Pred pred) {
    if (std::none_of(begin(), end(), pred)) return 0;
    Items& v = items_mut();
    return std::erase_if(v, [&](const Item& item) { return pred(item.get()); });
  }
  void pop_back() { items_mut().pop_back(); }
  void clear() noexcept { rep_ = {}; }
  void reserve(size_type n) {
    if (n > size()) items_mut().reserve(n);
  }
  // Stable sort by less(const T&, const T&); elements keep their storage.
  template <typename Less>
  void stable_sort(Less less) {
    if (std::is_sorted(begin(), end(), less)) return;
    Items& v = items_mut();
    std::stable_sort(v.begin(), v.end(),
                     [&](const Item& a, const Item& b) { return less(a.get(), b.get()); });
  }

  // Same length and equal elements in order; elements (or whole lists) that
  // are the same storage count as equal without comparing their fields.
  friend bool operator==(const SharedList& a, const SharedList& b) {
    if (a.rep_.same(b.rep_)) return true;
    const Items& x = a.items();
    const Items& y = b.items();
    if (x.size() != y.size()) return false;
    for (size_type i = 0; i < x.size(); ++i) {
      if (!x[i].same(y[i]) && !(x[i].get() == y[i].get())) return false;
    }
    return true;
  }

 private:
  template <typename It>
  void assign(It first, It last) {
    if (first == last) return;
    Items& v = items_mut();
    for (; first != last; ++first) v.push_back(Item::make(*first));
  }

  const Items& items() const noexcept {
    static const Items kEmpty;
    return rep_ ? rep_.get() : kEmpty;
  }
  Items& items_mut() {
    if (!rep_) rep_ = detail::SharedRef<Items>::make();
    return rep_.mut();
  }

  detail::SharedRef<Items> rep_;  // null for an empty list
};

}  // namespace zinvo
