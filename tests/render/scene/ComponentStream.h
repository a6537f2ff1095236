#pragma once
// Writing a component's properties to bytes and reading them back as the form reader does.
#include <string>

#include "core/rtl/RtlComponent.h"
#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlStream.h"

namespace kvrtest {

inline std::string WriteComponentProperties(kvr::TPersistent& object) {
  kvr::TMemoryStream stream;
  {
    kvr::TWriter writer(stream);
    writer.WriteProperties(object);
  }
  return std::string(stream.View());
}

// Reads the properties with the reader's root set, leaving the component's loading state open (the
// caller calls Loaded, as the end of loading does).
inline void ReadComponentPropertiesLoading(const std::string& bytes, kvr::TComponent& component,
                                           kvr::TPersistent* root = nullptr) {
  kvr::TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
  component.SetLoading(true);
  kvr::TReader reader(stream);
  reader.SetRoot(root);
  reader.ReadProperties(component);
}

}  // namespace kvrtest
