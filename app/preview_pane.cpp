/*
 * Follows the selection in the file list and draws the selected entry either as decoded or as the
 * current options convert it. SelectionChanged shows an image already cached in the entry's record
 * or starts a worker thread; FinishLoad puts the worker's image into the record and looks at the
 * selection again. One load runs at a time, and a non-null thread_ marks it. The worker writes
 * only to its job and posts progress to the user-interface thread, which alone touches widgets,
 * records and loading_.
 */
#include "app/preview_pane.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <QTreeWidget>

#include "app/frm_convert.h"
#include "app/image_view.h"
#include "app/source_list.h"
#include "engine/transform.h"

namespace ardenvale::app {

// One preview load; the worker fills it, the user-interface thread reads it
// after the worker has ended.
struct TPreviewPane::TLoadJob {
  std::string Path;
  int32_t Page = 0;
  // Created up front so the loader can fill it by reference; FinishLoad moves it into the entry's
  // record, after which this pointer is null.
  std::unique_ptr<TPxBitmap> Image = std::make_unique<TPxBitmap>();
  bool Ok = false;
  int32_t Width = 0;
  int32_t Height = 0;
  // Starts below 0 so that a first report of 0 percent still counts as a change.
  int LastPercent = -1;  // worker only
};

// The controls are found by object name, so they must exist in the window before this object is
// created; the list and the combo box are used at once.
TPreviewPane::TPreviewPane(TFrmConvert& window)
    : QObject(&window),
      window_(window),
      list_(window.findChild<QTreeWidget*>(QStringLiteral("ListViewFiles"))),
      comboView_(window.findChild<QComboBox*>(QStringLiteral("ComboBoxView"))),
      labelSize_(window.findChild<QLabel*>(QStringLiteral("LabelOutputSize"))),
      view_(window.findChild<TImageView*>(QStringLiteral("ImageViewPreview"))),
      panelProgress_(window.findChild<QFrame*>(QStringLiteral("PanelProgress"))),
      progress_(window.findChild<QProgressBar*>(QStringLiteral("ProgressBarPreview"))) {
  setObjectName(QStringLiteral("PreviewPane"));
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &TPreviewPane::SelectionChanged);
  connect(comboView_, &QComboBox::currentIndexChanged, this, &TPreviewPane::ViewChoiceChanged);
  // A load whose entry is removed meanwhile is dropped when it ends.
  QAbstractItemModel* model = list_->model();
  // This signal comes while the rows are still in the tree, so the loading entry can still be
  // found by its row number. Rows with a valid parent are not entries of the top level and are
  // passed over.
  connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
          [this](const QModelIndex& parent, int first, int last) {
            if (!parent.isValid()) ForgetRemovedItems(first, last);
          });
  // A reset takes every entry with it, so no row needs to be compared.
  connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { loading_ = nullptr; });
}

// The worker's progress callback uses this object, so the thread has to end before the members go;
// a QThread must not be deleted while it runs.
TPreviewPane::~TPreviewPane() {
  if (thread_) {
    thread_->wait();
    delete thread_;
  }
}

TSourceListItem* TPreviewPane::SingleSelected() const {
  const QList<QTreeWidgetItem*> selected = list_->selectedItems();
  // No selection and a multiple selection both count as none. The type check is what makes the
  // downcast below valid.
  if (selected.size() != 1 || selected.front()->type() != TSourceListItem::kType) return nullptr;
  return static_cast<TSourceListItem*>(selected.front());
}

void TPreviewPane::SelectionChanged() {
  TSourceListItem* selected = SingleSelected();
  const int choice = comboView_->currentIndex();
  // Also with the choice "none": a preview kept from the entry selected
  // before would be shown for this one when the choice changes back.
  ClearCurrent();
  if (choice == vcSource || choice == vcConverted) {
    view_->Clear();
    SetSizeLabelNA();
    if (selected && selected->Record().Loaded) {
      if (selected->Record().Preview) {
        SetCurrent(*selected);
        Show();
      } else if (!Busy()) {
        // While another load runs nothing starts here, because StartLoad would overwrite thread_
        // and job_.
        StartLoad(selected);
      }
      // Otherwise the running load looks at the selection again when it ends.
    }
  }
  // The name stays as it was when the selection becomes empty or multiple.
  if (selected) lastFileName_ = selected->Path();
}

void TPreviewPane::ViewChoiceChanged() {
  if (hasCurrent_) {
    Show();
    return;
  }
  view_->Clear();
  SetSizeLabelNA();
}

void TPreviewPane::RefreshConverted() {
  // Show tests the suspend flag itself, so callers may run this while the controls are being
  // filled.
  if (comboView_->currentIndex() == vcConverted && hasCurrent_) Show();
}

void TPreviewPane::Show() {
  if (window_.Suspended() || !hasCurrent_) return;
  switch (comboView_->currentIndex()) {
    case vcSource:
      view_->SetImage(BitmapToQImage(current_));
      SetSizeLabel(currentWidth_, currentHeight_);
      break;
    case vcConverted: {
      const engine::TConvertOptions options = window_.OptionsFromControls();
      // The transform works in place, so it gets a copy; current_ stays unconverted for the next
      // option change.
      TPxBitmap copy;
      copy.Assign(current_);
      const TPxBitmap& watermark = window_.WatermarkImage();
      const bool ok =
          !copy.IsEmpty() &&
          engine::TransformImage(options, copy, watermark.IsEmpty() ? nullptr : &watermark,
                                 currentWidth_, currentHeight_, engine::TChainMode::Preview);
      // A failed transform or an empty source image leaves a blank view, while the size label is
      // still computed below.
      view_->SetImage(ok ? BitmapToQImage(copy) : QImage());
      // The label tells the size of the real output, so it starts from the stored original size
      // and not from the reduced preview bitmap. For rotation choices 0 and 1 the sides change
      // places first: 3000 x 2000 enters ComputeTargetSize as 2000 x 3000.
      int32_t width = currentWidth_;
      int32_t height = currentHeight_;
      if (options.Rotate90 && (options.RotateIdx == 0 || options.RotateIdx == 1))
        std::swap(width, height);
      const engine::TSize target = engine::ComputeTargetSize(options, width, height);
      SetSizeLabel(target.Width, target.Height);
      break;
    }
    default:
      view_->Clear();
      SetSizeLabelNA();
      break;
  }
  view_->update();
}

// The record must already hold a preview image, as it is dereferenced without a test.
void TPreviewPane::SetCurrent(const TSourceListItem& item) {
  const SourceItem& record = item.Record();
  current_.Assign(*record.Preview);
  hasCurrent_ = true;
  currentWidth_ = record.OriginalWidth;
  currentHeight_ = record.OriginalHeight;
}

void TPreviewPane::ClearCurrent() {
  current_.MakeEmpty();
  hasCurrent_ = false;
  currentWidth_ = 0;
  currentHeight_ = 0;
}

void TPreviewPane::SetSizeLabel(int32_t width, int32_t height) {
  labelSize_->setText(window_.Msg("MS_Size") + QStringLiteral(" %1x%2").arg(width).arg(height));
}

void TPreviewPane::SetSizeLabelNA() {
  labelSize_->setText(window_.Msg("MS_Size") + QStringLiteral(" N/A"));
}

// Must not be called while a load runs. What the worker needs is copied into the job first, so the
// entry may be removed from the list during the load.
void TPreviewPane::StartLoad(TSourceListItem* item) {
  job_ = std::make_shared<TLoadJob>();
  job_->Path = QFile::encodeName(item->Path()).toStdString();
  job_->Page = item->Record().Page;
  loading_ = item;
  // The thread's function holds its own reference to the job, so the job lives on whatever happens
  // to job_.
  std::shared_ptr<TLoadJob> job = job_;
  thread_ = QThread::create([this, job] {
    auto progress = [this, job](int percent) {
      // Readers report per row; the bar needs each percent once.
      if (percent == job->LastPercent) return;
      job->LastPercent = percent;
      // Widgets may be touched only on their own thread, so the value is posted there and the
      // worker does not wait for it.
      QMetaObject::invokeMethod(
          this, [this, percent] { progress_->setValue(percent); }, Qt::QueuedConnection);
    };
    job->Ok = engine::LoadSource(job->Path, *job->Image, job->Page, engine::TChainMode::Preview,
                                 nullptr, job->Width, job->Height, progress);
  });
  // Connected before the start, so that even a very short load cannot end unnoticed.
  connect(thread_, &QThread::finished, this, &TPreviewPane::FinishLoad, Qt::QueuedConnection);
  progress_->setValue(0);
  PlaceProgress();
  panelProgress_->show();
  panelProgress_->raise();
  window_.SetSelectionBusy(true);
  thread_->start();
}

void TPreviewPane::FinishLoad() {
  // The finished signal is sent just before the thread really ends; waiting closes that gap.
  thread_->wait();
  thread_->deleteLater();
  thread_ = nullptr;
  const std::shared_ptr<TLoadJob> job = std::move(job_);
  TSourceListItem* item = loading_;
  // The load's state is cleared before the selection is examined, because StartLoad below may set
  // it anew.
  loading_ = nullptr;
  panelProgress_->hide();
  window_.SetSelectionBusy(false);
  // A null item means the entry was removed during the load; the image then goes away with the
  // job.
  if (item) {
    SourceItem& record = item->Record();
    // A failed load stays cached as an empty image, so it is not tried again.
    record.Preview = std::move(job->Image);
    if (job->Ok) {
      record.OriginalWidth = job->Width;
      record.OriginalHeight = job->Height;
    } else {
      record.Preview->MakeEmpty();
    }
  }
  // The selection may have moved on while the image loaded.
  TSourceListItem* selected = SingleSelected();
  const int choice = comboView_->currentIndex();
  if (selected && (choice == vcSource || choice == vcConverted) && selected->Record().Loaded) {
    // If entry A was loading and the user moved to B, B is loaded now when it has no image. If B
    // already had one, SelectionChanged has drawn it, so only the entry just loaded needs drawing
    // here.
    if (!selected->Record().Preview)
      StartLoad(selected);
    else if (selected == item) {
      SetCurrent(*selected);
      Show();
    }
  }
  // Sent for each load that ends, even if the next one has just been started above, so Busy may be
  // true again in a receiver.
  emit LoadFinished();
}

void TPreviewPane::ForgetRemovedItems(int first, int last) {
  for (int i = first; i <= last && loading_; ++i)
    if (list_->topLevelItem(i) == loading_) loading_ = nullptr;
}

void TPreviewPane::PlaceProgress() {
  panelProgress_->move((view_->width() - panelProgress_->width()) / 2,
                       (view_->height() - panelProgress_->height()) / 2);
}

}  // namespace ardenvale::app
