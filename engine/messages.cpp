#include "engine/messages.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "engine/ini_file.h"

namespace ardenvale::engine {

namespace {

struct BuiltIn {
  const char* key;
  const char* text;
};

constexpr BuiltIn kBuiltIn[] = {
    {"MS_Error", "错误"},
    {"MS_Warning", "警告"},
    {"MS_Confirm", "确认"},
    {"MS_Info", "提示"},
    {"MS_NotExists", "文件夹不存在！请重新选择合适的输出文件夹。"},
    {"MS_NotWrite", "没有权限写入，请重新选择合适的输出文件夹。"},
    {"MS_StopConvert", "确实要取消转换吗？"},
    {"MS_SaveTo", "转换后文件保存到："},
    {"MS_AddSource", "请先添加需要转换的源文件"},
    {"MS_SelSource", "请钩选需要转换的源文件"},
    {"MS_Del1", "从列表中移除选择的源文件，确定吗？"},
    {"MS_Del2", "从列表中移除所有源文件，确定吗？"},
    {"MS_Ready", "准备"},
    {"MS_Press", "正在处理"},
    {"MS_Opening", "正在打开..."},
    {"MS_Succeed", "文件转换成功！转换后文件被保存到："},
    {"MS_Fail", "文件转换错误"},
    {"MS_Canceled", "转换被取消"},
    {"MS_Size", "尺寸:"},
    {"MS_Open", "打开"},
    {"MS_Original", "原始格式"},
    {"MS_SelItem", "请选择条件"},
    {"MS_OpenError", "文件打开错误"},
    {"MS_ForOriginal", "输出格式范围以外的文件将被转换为JPEG格式。"},
    {"MS_ForGif", "如需转换GIF动画，建议使用专门的GIF动画工具。"},
    {"MS_ForPDF", "如需转换PDF文档，建议使用专门的PDF转换工具。"},
    {"MS_HasErrFile", "添加到列表时发现有重复或无法识别的文件，这些文件已被忽略。"},
    {"MS_AllImages", "图片文件"},
    {"MS_AllFiles", "所有文件"},
    {"MS_ListInfo", "共 %1 个，选择 %2 个"},
};

}  // namespace

TMessages::TMessages() {
  for (const BuiltIn& b : kBuiltIn) texts_[b.key] = b.text;
}

void TMessages::LoadFromLanguageFile(const std::string& path) {
  const TIniFile ini = TIniFile::Load(path);
  for (const auto& line : ini.SectionLines("Messages"))
    if (!line.key.empty()) texts_[line.key] = line.value;
}

std::string TMessages::Text(const std::string& key) const {
  const auto it = texts_.find(key);
  return it == texts_.end() ? key : it->second;
}

std::string ProgramFolder() {
  if (const char* home = std::getenv("ARDENVALE_HOME"); home && *home) {
    std::string h = home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    return h;
  }
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec).string();
  return exe.parent_path().string();
}

}  // namespace ardenvale::engine
