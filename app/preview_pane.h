#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "imaging/core/bitmap.h"

class QComboBox;
class QFrame;
class QLabel;
class QProgressBar;
class QThread;
class QTreeWidget;
class QTreeWidgetItem;

namespace ardenvale::app {

class TFrmConvert;
class TImageView;
class TSourceListItem;

// The preview above the option pages: the selected entry as loaded (source)
// or as the current options would convert it, with the size of that result.
// Preview images are decoded once per entry, at most 500 x 500, on a worker
// thread so the window stays responsive, and cached in the entry's record.
class TPreviewPane : public QObject {
  Q_OBJECT

 public:
  // Positions of ComboBoxView.
  enum TViewChoice : int { vcSource = 0, vcConverted = 1, vcNone = 2 };

  explicit TPreviewPane(TFrmConvert& window);
  // Waits for a preview load still running.
  ~TPreviewPane() override;

  // The list's selection event.
  void SelectionChanged();
  // ComboBoxView changed.
  void ViewChoiceChanged();
  // The one routine every option change runs: the converted view is drawn
  // again when it is shown and there is a preview image. Nothing while the
  // window's suspend flag is set.
  void RefreshConverted();
  // Draws the current preview by the view choice (nothing while suspended or
  // without a current preview).
  void Show();

  // Set from a selection until the entry's preview image is loaded.
  bool Busy() const { return thread_ != nullptr; }
  bool HasCurrent() const { return hasCurrent_; }
  const TPxBitmap& Current() const { return current_; }
  // File name of the entry selected last (the text watermark editor uses it).
  QString LastSelectedFileName() const { return lastFileName_; }
  TImageView* View() const { return view_; }

 signals:
  // A preview load ended (the busy flag is cleared).
  void LoadFinished();

 private:
  struct TLoadJob;
  TSourceListItem* SingleSelected() const;
  void SetCurrent(const TSourceListItem& item);
  void ClearCurrent();
  void SetSizeLabel(int32_t width, int32_t height);
  void SetSizeLabelNA();
  void StartLoad(TSourceListItem* item);
  void FinishLoad();
  void ForgetRemovedItems(int first, int last);
  void PlaceProgress();

  TFrmConvert& window_;
  QTreeWidget* list_;
  QComboBox* comboView_;
  QLabel* labelSize_;
  TImageView* view_;
  QFrame* panelProgress_;
  QProgressBar* progress_;

  // The current preview: a copy of the selected entry's cached image with
  // the entry's stored size, so removing the entry cannot leave it dangling.
  TPxBitmap current_;
  bool hasCurrent_ = false;
  int32_t currentWidth_ = 0;
  int32_t currentHeight_ = 0;
  QString lastFileName_;

  // The entry whose preview image is being loaded (null when none, or when
  // the entry was removed meanwhile) and the load itself.
  TSourceListItem* loading_ = nullptr;
  std::shared_ptr<TLoadJob> job_;
  QThread* thread_ = nullptr;
};

}  // namespace ardenvale::app
