/*
 * Holds the captions, prompts and message patterns of the preview and designer as plain char
 * constants, so windows and tests compare against the same strings. The Chinese texts have to be
 * decoded as UTF-8, not Latin-1, when they become a QString. Patterns carry %1 and %2 for
 * QString::arg, and these markers must survive any rewording.
 */
#pragma once
// The texts of the preview and designer windows, shared with the tests.
namespace payreport::text {

inline constexpr const char* kPreviewCaption = "预览";
inline constexpr const char* kDesignerCaption = "报表设计";
inline constexpr const char* kPrint = "打印";
inline constexpr const char* kExportPdf = "导出 PDF";
inline constexpr const char* kPageSetup = "页面设置";
inline constexpr const char* kFind = "查找";
inline constexpr const char* kFindNext = "查找下一个";
inline constexpr const char* kFirstPage = "首页";
inline constexpr const char* kPriorPage = "上一页";
inline constexpr const char* kNextPage = "下一页";
inline constexpr const char* kLastPage = "末页";
inline constexpr const char* kZoom = "缩放";
inline constexpr const char* kPageWidth = "页宽";
inline constexpr const char* kWholePage = "整页";
inline constexpr const char* kClose = "关闭";
// The current page goes in first and the total second; swapping the arguments would still compile
// and show a wrong position.
inline constexpr const char* kPageOf = "第 %1 页 / 共 %2 页";
inline constexpr const char* kPreparing = "正在生成: %1 / %2";
inline constexpr const char* kNotFound = "未找到 \"%1\"";
inline constexpr const char* kHint = "提示";
// Qt file dialogs read the pattern from the parentheses, so the wording before them may change but
// (*.pdf) must stay intact.
inline constexpr const char* kPdfFilter = "PDF 文件 (*.pdf)";
inline constexpr const char* kExported = "已导出到 %1";

inline constexpr const char* kSave = "保存";
inline constexpr const char* kSaveAs = "另存为";
inline constexpr const char* kAddBand = "添加带区";
inline constexpr const char* kRemoveBand = "删除带区";
inline constexpr const char* kAddText = "添加文本";
inline constexpr const char* kRemoveObject = "删除对象";
inline constexpr const char* kBands = "带区";
inline constexpr const char* kFields = "数据字段";
inline constexpr const char* kVariables = "变量";
inline constexpr const char* kProperties = "属性";
// Same filter form as kPdfFilter: the part in parentheses selects the files.
inline constexpr const char* kTemplateFilter = "报表模板 (*.fr3)";
inline constexpr const char* kSaveChanges = "报表已修改, 是否保存?";

inline constexpr const char* kPropName = "名称";
inline constexpr const char* kPropText = "文本";
// Positions and sizes are labelled in millimetres, the unit prepared pages are drawn from, so no
// conversion is due between label and value.
inline constexpr const char* kPropLeft = "左 (mm)";
inline constexpr const char* kPropTop = "上 (mm)";
inline constexpr const char* kPropWidth = "宽 (mm)";
inline constexpr const char* kPropHeight = "高 (mm)";
inline constexpr const char* kPropFont = "字体";
// Pixels at 96 dpi, as reportFont takes them, not points: 12 here equals 9 points.
inline constexpr const char* kPropFontSize = "字号 (像素)";
inline constexpr const char* kPropBold = "粗体";
inline constexpr const char* kPropItalic = "斜体";
inline constexpr const char* kPropHAlign = "水平对齐";
inline constexpr const char* kPropVAlign = "垂直对齐";
inline constexpr const char* kPropFrame = "边框";
inline constexpr const char* kPropWordWrap = "自动换行";
inline constexpr const char* kPropFormat = "显示格式";
inline constexpr const char* kPropBandHeight = "带区高度 (mm)";
inline constexpr const char* kPropDataSet = "数据集";

inline constexpr const char* kPaper = "纸张";
inline constexpr const char* kCustomPaper = "自定义";
// Millimetres again, as for objects and bands; the margins below use the same unit.
inline constexpr const char* kPaperWidth = "宽度 (mm)";
inline constexpr const char* kPaperHeight = "高度 (mm)";
inline constexpr const char* kOrientation = "方向";
inline constexpr const char* kPortrait = "纵向";
inline constexpr const char* kLandscape = "横向";
inline constexpr const char* kMarginLeft = "左边距 (mm)";
inline constexpr const char* kMarginTop = "上边距 (mm)";
inline constexpr const char* kMarginRight = "右边距 (mm)";
inline constexpr const char* kMarginBottom = "下边距 (mm)";
inline constexpr const char* kOk = "确定";
inline constexpr const char* kCancel = "取消";

} // namespace payreport::text
