#include "update/shell/resource_table.hpp"

#include <fmt/format.h>

namespace zarn::update {

Error invalid_resource_id(std::uint32_t rid) {
    return Error{fmt::format("The resource id {} is invalid.", rid)};
}

std::uint32_t ResourceTable::insert(Entry entry) {
    const std::lock_guard lock(m_lock);
    // Ids count up from 1 and wrap; a page would need four billion live entries before a
    // free id could not be found, so the search below always ends.
    while (m_entries.contains(m_next)) {
        ++m_next;
    }
    const std::uint32_t rid = m_next++;
    m_entries.emplace(rid, std::move(entry));
    return rid;
}

std::uint32_t ResourceTable::add_update(UpdateRecord record) {
    return insert(std::make_shared<const UpdateRecord>(std::move(record)));
}

std::uint32_t ResourceTable::add_package(PackageBytes bytes) {
    return insert(std::move(bytes));
}

Result<UpdateRecord> ResourceTable::update(std::uint32_t rid) const {
    std::shared_ptr<const UpdateRecord> record;
    {
        const std::lock_guard lock(m_lock);
        const auto found = m_entries.find(rid);
        if (found == m_entries.end()) {
            return std::unexpected(invalid_resource_id(rid));
        }
        const auto* held = std::get_if<std::shared_ptr<const UpdateRecord>>(&found->second);
        if (held == nullptr) {
            return std::unexpected(invalid_resource_id(rid));
        }
        record = *held;
    }
    // The copy is made outside the lock: a record holds the whole feed document.
    return *record;
}

Result<PackageBytes> ResourceTable::package(std::uint32_t rid) const {
    const std::lock_guard lock(m_lock);
    const auto found = m_entries.find(rid);
    if (found == m_entries.end()) {
        return std::unexpected(invalid_resource_id(rid));
    }
    const auto* held = std::get_if<PackageBytes>(&found->second);
    if (held == nullptr) {
        return std::unexpected(invalid_resource_id(rid));
    }
    return *held;
}

bool ResourceTable::close(std::uint32_t rid) {
    const std::lock_guard lock(m_lock);
    return m_entries.erase(rid) != 0;
}

std::size_t ResourceTable::size() const {
    const std::lock_guard lock(m_lock);
    return m_entries.size();
}

}  // namespace zarn::update
