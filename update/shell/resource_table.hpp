#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "update/update_record.hpp"

namespace zarn::update {

/// A downloaded, verified package, shared between the table and a running install.
using PackageBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

/// The shell-side objects one web view's page holds by id: offered updates and downloaded
/// packages. Ids are unsigned 32-bit numbers handed out by the table; they mean something only
/// in the table that handed them out. Every lookup and insertion takes the table's lock, so a
/// table may be shared by any number of threads.
class ResourceTable {
public:
    /// Stores `record` and answers its new id.
    [[nodiscard]] std::uint32_t add_update(UpdateRecord record);
    /// Stores `bytes` and answers its new id.
    [[nodiscard]] std::uint32_t add_package(PackageBytes bytes);

    /// A copy of the update entry `rid`, or "The resource id <rid> is invalid." when `rid`
    /// names no entry or a package entry.
    [[nodiscard]] Result<UpdateRecord> update(std::uint32_t rid) const;
    /// The package entry `rid`, or the invalid-id text as for `update`.
    [[nodiscard]] Result<PackageBytes> package(std::uint32_t rid) const;

    /// Drops entry `rid`; false when there was none.
    bool close(std::uint32_t rid);

    /// Entries held now.
    [[nodiscard]] std::size_t size() const;

private:
    using Entry = std::variant<std::shared_ptr<const UpdateRecord>, PackageBytes>;
    [[nodiscard]] std::uint32_t insert(Entry entry);

    mutable std::mutex m_lock;
    std::map<std::uint32_t, Entry> m_entries;
    std::uint32_t m_next = 1;
};

/// "The resource id <rid> is invalid."
[[nodiscard]] Error invalid_resource_id(std::uint32_t rid);

}  // namespace zarn::update
