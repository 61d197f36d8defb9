#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace inventory {

class Item {
public:
    Item(std::string name, double price, int quantity)
        : m_name(std::move(name)), m_price(price), m_quantity(quantity) {}
    virtual ~Item() = default;

    const std::string& name() const { return m_name; }
    double price() const { return m_price; }
    int quantity() const { return m_quantity; }
    virtual double total() const { return m_price * m_quantity; }

    void setQuantity(int q) {
        if (q < 0) throw std::invalid_argument("negative");
        m_quantity = q;
    }

private:
    std::string m_name;
    double m_price;
    int m_quantity;
};

class DiscountedItem : public Item {
public:
    DiscountedItem(std::string name, double price, int quantity, double discount)
        : Item(std::move(name), price, quantity), m_discount(discount) {}
    double total() const override { return Item::total() * (1.0 - m_discount); }

private:
    double m_discount;
};

template <typename T>
class Registry {
public:
    using Ptr = std::shared_ptr<T>;

    void add(const std::string& key, Ptr value) { m_items[key] = std::move(value); }

    Ptr find(const std::string& key) const {
        auto it = m_items.find(key);
        return it == m_items.end() ? nullptr : it->second;
    }

    template <typename Fn>
    void forEach(Fn&& fn) const {
        for (const auto& [key, value] : m_items) fn(key, *value);
    }

    std::size_t size() const noexcept { return m_items.size(); }

private:
    std::map<std::string, Ptr> m_items;
};

struct Summary {
    double sum = 0.0;
    int count = 0;
};

Summary summarize(const Registry<Item>& registry) {
    Summary s;
    registry.forEach([&s](const std::string&, const Item& item) {
        s.sum += item.total();
        ++s.count;
    });
    return s;
}

std::vector<std::string> sortedNames(const Registry<Item>& registry) {
    std::vector<std::string> names;
    names.reserve(registry.size());
    registry.forEach([&names](const std::string& key, const Item&) { names.push_back(key); });
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return a < b; });
    return names;
}

}  // namespace inventory

int main(int argc, char* argv[]) {
    using namespace inventory;
    Registry<Item> registry;
    registry.add("bolt", std::make_shared<Item>("bolt", 0.25, 400));
    registry.add("nut", std::make_shared<DiscountedItem>("nut", 0.1, 1000, 0.15));
    try {
        if (auto p = registry.find("bolt")) p->setQuantity(argc > 1 ? std::stoi(argv[1]) : 10);
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << std::endl;
        return 1;
    }
    const Summary s = summarize(registry);
    std::cout << s.count << " items, total " << s.sum << '\n';
    for (const auto& name : sortedNames(registry)) std::cout << name << '\n';
    std::unordered_map<std::string, int> counts;
    for (const auto& name : sortedNames(registry)) ++counts[name];
    auto owner = std::make_unique<std::vector<int>>(10, 0);
    std::transform(owner->begin(), owner->end(), owner->begin(), [](int v) { return v + 1; });
    static_cast<void>(counts);
    return 0;
}
