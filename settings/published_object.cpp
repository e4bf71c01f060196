/*
 * Finds published properties by name, ignoring letter case. TPublishedProperties implements the
 * interface as a list of info, getter and setter entries, searched in the order they were added.
 */
#include "settings/published_object.h"

#include "common/text_encoding.h"
#include "settings/settings_errors.h"

namespace ridola {

std::optional<TPropertyInfo> FindPublishedProperty(const TPublishedObject& object, std::string_view name) {
  for (TPropertyInfo& info : object.PublishedProperties())
    if (SameText(info.Name, name)) return std::move(info);
  return std::nullopt;
}

TPublishedProperties& TPublishedProperties::Add(TPropertyInfo info, Getter get, Setter set) {
  // Duplicates are not checked: a later entry whose name matches an earlier one (letter case
  // ignored) is never found.
  entries_.push_back({std::move(info), std::move(get), std::move(set)});
  return *this;
}

std::vector<TPropertyInfo> TPublishedProperties::PublishedProperties() const {
  std::vector<TPropertyInfo> infos;
  infos.reserve(entries_.size());
  for (const Entry& e : entries_) infos.push_back(e.info);
  return infos;
}

const TPublishedProperties::Entry& TPublishedProperties::Find(const std::string& name) const {
  for (const Entry& e : entries_)
    if (SameText(e.info.Name, name)) return e;
  // Get and set of an unknown name therefore throw instead of returning a default.
  throw EAppStorageError("Property \"" + name + "\" does not exist");
}

TPropertyValue TPublishedProperties::GetPropertyValue(const TPropertyInfo& property) const {
  // Only the name of the given info is used; its kind and type pointers are ignored.
  return Find(property.Name).get();
}

void TPublishedProperties::SetPropertyValue(const TPropertyInfo& property, const TPropertyValue& value) {
  Find(property.Name).set(value);
}

}  // namespace ridola
