// Icons of the program's resources: an icon group and its images, as Qt icons.
#pragma once

#include <QIcon>
#include <optional>

namespace afx {

// The icon group resourceId with every image it lists; nullopt when missing or unreadable.
std::optional<QIcon> LoadIconResource(int resourceId);

}  // namespace afx
