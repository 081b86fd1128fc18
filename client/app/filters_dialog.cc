/*
 * Shows a graph's filters in a single-selection list and opens the selected filter's property
 * pages on Enter or on a double-click, without ending the dialog. The constructor fills filters_
 * and the list in the same order, so a list row is also an index into filters_. Escape or the
 * close box ends the dialog through reject, which releases the filters and clears the list
 * together.
 */
#include "client/app/filters_dialog.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QString>

#include "platform/ui/dialog_units.h"
#include "platform/ui/qt_window_map.h"

namespace velmora::client {

FiltersDialog::FiltersDialog(IGraphBuilder* graph, QWidget* owner) : QDialog(owner) {
  setWindowTitle(QStringLiteral("Filters"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  const ui::DialogUnits units(font());
  setFixedSize(units.ToPixels(186, 167));
  list_ = new QListWidget(this);
  list_->setGeometry(units.ToPixels(7, 7, 172, 153));
  list_->setObjectName(QStringLiteral("IDC_FILTER_LIST"));
  list_->setProperty("controlId", kIdFilterList);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // A double-click goes to accept, which opens pages and leaves the dialog open.
  connect(list_, &QListWidget::itemDoubleClicked, this, &FiltersDialog::accept);

  filters_ = EnumerateGraphFilters(graph);
  for (const GraphFilter& entry : filters_) list_->addItem(QString::fromUtf8(entry.name));
}

FiltersDialog::~FiltersDialog() { ReleaseGraphFilters(&filters_); }

void FiltersDialog::accept() {
  const QList<QListWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) return;
  const int row = list_->row(selected.first());
  // Keeps the row inside filters_, which accept indexes by list row.
  if (row < 0 || static_cast<size_t>(row) >= filters_.size()) return;
  // The dialog is registered as a native child window so that the property frame gets an owner
  // handle.
  ShowFilterPropertyPages(filters_[row].filter, ui::RegisterQtChildWindow(this));
}

void FiltersDialog::reject() {
  ReleaseGraphFilters(&filters_);
  // The list is cleared right after the release, so no row is left that names a released filter.
  list_->clear();
  done(kIdCancel);
}

void FiltersDialog::keyPressEvent(QKeyEvent* event) {
  // Enter is OK even though the dialog has no OK button to press.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // The keypad Enter carries KeypadModifier; masking that bit lets it count as plain Enter, while
  // Shift+Enter or Ctrl+Enter fall through to QDialog.
  if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace velmora::client
