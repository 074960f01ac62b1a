#pragma once

namespace kicklet {

// pushWithoutAsking is stored the other way round from its switch ("Hỏi trước khi Push"), so
// that a store without its row asks before pushing, like every off setting reads as off.
enum class AppSetting { gitSupport, confirmRun, pushWithoutAsking };
// "git_support", "confirm_run", "push_without_asking"
const char* storedName(AppSetting setting);
constexpr AppSetting kAllSettings[] = {AppSetting::gitSupport, AppSetting::confirmRun,
                                       AppSetting::pushWithoutAsking};

}  // namespace kicklet
