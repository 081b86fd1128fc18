#include "platform/ui/qt_property_frame.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/media/element_properties.h"
#include "platform/ui/qt_window_map.h"

namespace velmora::ui {
namespace {

// Decimals a number editor keeps; finer fractions are rounded in the editor but only sent back
// when the user changes the value.
constexpr int kNumberDecimals = 6;
// Far more than any element has; a count beyond it is taken as broken and cut.
constexpr LONG kMostRows = 4096;
// The dialog grows with its form up to this size, then scrolls.
constexpr QSize kLargestFrame(640, 560);

const char kRefusedStyle[] = "color: #b00020; font-weight: bold;";

QString TaskText(const char* text) { return text != nullptr ? QString::fromUtf8(text) : QString(); }

// An ElementProperty whose task-memory strings are freed when it goes.
struct OwnedProperty {
  ElementProperty property{};
  ~OwnedProperty() { FreeElementProperty(&property); }
};

// One property as the form shows it.
struct PropertyRow {
  LONG index = 0;
  QByteArray name;
  QString description;
  QLabel* label = nullptr;
  QWidget* editor = nullptr;  // owned by the form's widget
  // The editor's text as last read from the element: a row is changed when its text differs.
  QString shown;
};

// The value an editor holds, as the text SetProperty parses.
QString EditorText(const QWidget* editor) {
  if (auto* box = qobject_cast<const QCheckBox*>(editor)) {
    return box->isChecked() ? QStringLiteral("true") : QStringLiteral("false");
  }
  if (auto* spin = qobject_cast<const QSpinBox*>(editor)) return QString::number(spin->value());
  if (auto* spin = qobject_cast<const QDoubleSpinBox*>(editor)) {
    // 15 significant digits give back exactly the value the editor rounded to its decimals.
    return QString::number(spin->value(), 'g', 15);
  }
  if (auto* combo = qobject_cast<const QComboBox*>(editor)) return combo->currentText();
  if (auto* line = qobject_cast<const QLineEdit*>(editor)) return line->text();
  return {};
}

// Puts the element's value text into an editor made for the property's kind.
void ShowValue(QWidget* editor, const QString& value) {
  const QSignalBlocker blocker(editor);
  if (auto* box = qobject_cast<QCheckBox*>(editor)) {
    box->setChecked(value.trimmed().compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0);
  } else if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
    spin->setValue(value.trimmed().toInt());
  } else if (auto* spin = qobject_cast<QDoubleSpinBox*>(editor)) {
    spin->setValue(value.trimmed().toDouble());
  } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
    // A current value outside the offered choices stays selectable, so that opening the frame
    // and pressing OK never changes it.
    if (combo->findText(value) < 0) combo->insertItem(0, value);
    combo->setCurrentText(value);
  } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
    line->setText(value);
  }
}

// A number editor that shows no trailing zeros: 0.5 rather than 0.500000.
class NumberSpinBox : public QDoubleSpinBox {
 public:
  using QDoubleSpinBox::QDoubleSpinBox;

  QString textFromValue(double value) const override {
    QString text = QDoubleSpinBox::textFromValue(value);
    const QString point = locale().decimalPoint();
    if (!text.contains(point)) return text;
    while (text.endsWith(u'0')) text.chop(1);
    if (text.endsWith(point)) text.chop(point.size());
    return text;
  }
};

bool FitsInt(double value) { return value >= INT_MIN && value <= INT_MAX; }

// The editor for one property, by kind. Integers whose range or value does not fit a spin box
// (64-bit element properties) are edited as text, which the element parses and checks.
QWidget* MakeEditor(const ElementProperty& property, QWidget* parent) {
  const QString value = TaskText(property.value);
  switch (property.kind) {
    case PropertyKind::kBoolean:
      return new QCheckBox(parent);
    case PropertyKind::kInteger: {
      bool parsed = false;
      value.trimmed().toInt(&parsed);
      if (!parsed || !FitsInt(property.minimum) || !FitsInt(property.maximum) ||
          property.minimum > property.maximum) {
        break;
      }
      auto* spin = new QSpinBox(parent);
      spin->setRange(static_cast<int>(property.minimum), static_cast<int>(property.maximum));
      return spin;
    }
    case PropertyKind::kNumber: {
      if (!(property.minimum <= property.maximum)) break;  // also a NaN bound
      auto* spin = new NumberSpinBox(parent);
      spin->setDecimals(kNumberDecimals);
      spin->setRange(property.minimum, property.maximum);
      const double span = property.maximum - property.minimum;
      spin->setSingleStep(span <= 1 ? 0.01 : span <= 100 ? 0.1 : 1);
      return spin;
    }
    case PropertyKind::kChoice: {
      auto* combo = new QComboBox(parent);
      const QStringList choices = TaskText(property.choices).split(u'\n', Qt::SkipEmptyParts);
      combo->addItems(choices);
      return combo;
    }
    case PropertyKind::kText:
      break;
  }
  return new QLineEdit(parent);
}

// The rows of one object's IElementProperties, laid out in a form inside `parent`.
class ElementPropertiesForm {
 public:
  ElementPropertiesForm(ComPtr<IElementProperties> properties, QWidget* parent)
      : properties_(std::move(properties)) {
    auto* layout = new QFormLayout(parent);
    LONG count = 0;
    if (FAILED(properties_->GetPropertyCount(&count))) count = 0;
    count = std::min(count, kMostRows);
    for (LONG index = 0; index < count; ++index) {
      OwnedProperty owned;
      if (FAILED(properties_->GetProperty(index, &owned.property))) continue;
      const ElementProperty& property = owned.property;
      // A property without a name could not be set, nor told apart from another.
      if (property.name == nullptr || property.name[0] == '\0') continue;
      PropertyRow row;
      row.index = index;
      row.name = QByteArray(property.name);
      row.description = TaskText(property.description);
      row.label = new QLabel(QString::fromUtf8(row.name), parent);
      row.editor = MakeEditor(property, parent);
      row.editor->setObjectName(QString::fromUtf8(row.name));
      row.editor->setEnabled(property.writable != 0);
      row.label->setToolTip(row.description);
      row.editor->setToolTip(row.description);
      row.label->setBuddy(row.editor);
      ShowValue(row.editor, TaskText(property.value));
      row.shown = EditorText(row.editor);
      layout->addRow(row.label, row.editor);
      rows_.push_back(std::move(row));
    }
    for (size_t i = 0; i < rows_.size(); ++i) WatchEdits(i);
  }

  // The editors outlive the form by a moment (their parent deletes them), so their edits must
  // no longer reach it.
  ~ElementPropertiesForm() {
    for (const PropertyRow& row : rows_) {
      QObject::disconnect(row.editor, nullptr, row.editor, nullptr);
    }
  }
  ElementPropertiesForm(const ElementPropertiesForm&) = delete;
  ElementPropertiesForm& operator=(const ElementPropertiesForm&) = delete;

  bool empty() const { return rows_.empty(); }

  // Hands every changed value to the element; returns false when it refused any.
  bool ApplyChanges() {
    bool allAccepted = true;
    for (PropertyRow& row : rows_) {
      if (!row.editor->isEnabled()) continue;
      const QString text = EditorText(row.editor);
      if (text == row.shown) {
        MarkRefused(row, false);
        continue;
      }
      if (FAILED(properties_->SetProperty(row.name.constData(), text.toUtf8().constData()))) {
        MarkRefused(row, true);
        allAccepted = false;
        continue;
      }
      MarkRefused(row, false);
      ReadBack(row, text);
    }
    return allAccepted;
  }

 private:
  // A refused row shows so until the user edits it again.
  void WatchEdits(size_t i) {
    QWidget* editor = rows_[i].editor;
    auto clear = [this, i] { MarkRefused(rows_[i], false); };
    if (auto* box = qobject_cast<QCheckBox*>(editor)) {
      QObject::connect(box, &QCheckBox::toggled, box, clear);
    } else if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
      QObject::connect(spin, &QSpinBox::valueChanged, spin, clear);
    } else if (auto* spin = qobject_cast<QDoubleSpinBox*>(editor)) {
      QObject::connect(spin, &QDoubleSpinBox::valueChanged, spin, clear);
    } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
      QObject::connect(combo, &QComboBox::currentIndexChanged, combo, clear);
    } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
      QObject::connect(line, &QLineEdit::textEdited, line, clear);
    }
  }

  void MarkRefused(PropertyRow& row, bool refused) {
    if (row.editor->property("refused").toBool() == refused) return;
    row.editor->setProperty("refused", refused);
    row.label->setStyleSheet(refused ? QString::fromLatin1(kRefusedStyle) : QString());
    const QString note = QObject::tr("This value was not accepted.");
    row.editor->setToolTip(refused ? note + u'\n' + row.description : row.description);
  }

  // The element may normalise what it was given, so the row shows what it holds now.
  void ReadBack(PropertyRow& row, const QString& sent) {
    OwnedProperty owned;
    if (SUCCEEDED(properties_->GetProperty(row.index, &owned.property)) &&
        owned.property.name != nullptr && row.name == owned.property.name) {
      ShowValue(row.editor, TaskText(owned.property.value));
      row.shown = EditorText(row.editor);
    } else {
      row.shown = sent;
    }
  }

  ComPtr<IElementProperties> properties_;
  std::vector<PropertyRow> rows_;
};

class PropertyFrameDialog : public QDialog {
 public:
  PropertyFrameDialog(QWidget* owner, const QString& caption,
                      std::vector<ComPtr<IElementProperties>> objects)
      : QDialog(owner) {
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    AddForms(std::move(objects), layout);
    status_ = new QLabel(tr("The values marked in red were not accepted."), this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setStyleSheet(QString::fromLatin1(kRefusedStyle));
    status_->hide();
    layout->addWidget(status_);
    auto* buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
      if (ApplyChanges()) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
            [this] { ApplyChanges(); });
    resize(sizeHint().boundedTo(kLargestFrame));
  }

 private:
  void AddForms(std::vector<ComPtr<IElementProperties>> objects, QVBoxLayout* layout) {
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    for (size_t i = 0; i < objects.size(); ++i) {
      // Several objects each get a box of their own; a single one fills the frame.
      QWidget* holder = objects.size() > 1 ? new QGroupBox(tr("Object %1").arg(i + 1), content)
                                           : new QWidget(content);
      auto form = std::make_unique<ElementPropertiesForm>(std::move(objects[i]), holder);
      if (form->empty()) {
        delete holder;
        continue;
      }
      contentLayout->addWidget(holder);
      forms_.push_back(std::move(form));
    }
    if (forms_.empty()) {
      auto* empty = new QLabel(tr("There are no properties to show."), content);
      empty->setObjectName(QStringLiteral("empty"));
      contentLayout->addWidget(empty);
    }
    contentLayout->addStretch();
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    scroll->setMinimumWidth(
        std::min(content->sizeHint().width() + scroll->frameWidth() * 2 + 24, 600));
    layout->addWidget(scroll);
  }

  bool ApplyChanges() {
    bool allAccepted = true;
    for (auto& form : forms_) allAccepted = form->ApplyChanges() && allAccepted;
    status_->setVisible(!allAccepted);
    return allAccepted;
  }

  std::vector<std::unique_ptr<ElementPropertiesForm>> forms_;
  QLabel* status_ = nullptr;
};

bool OnUiThread() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace

HRESULT ShowQtPropertyFrame(OAHWND owner, int x, int y, LPCWSTR caption, ULONG objectCount,
                            IUnknown** objects, ULONG pageCount, const CLSID* pages) {
  if ((objectCount > 0 && objects == nullptr) || (pageCount > 0 && pages == nullptr)) {
    return E_POINTER;
  }
  if (!OnUiThread()) return E_UNEXPECTED;
  const bool genericPage =
      std::find(pages, pages + pageCount, CLSID_ElementPropertiesPage) != pages + pageCount;
  std::vector<ComPtr<IElementProperties>> shown;
  for (ULONG i = 0; genericPage && i < objectCount; ++i) {
    if (objects[i] == nullptr) continue;
    ComPtr<IElementProperties> properties;
    objects[i]->QueryInterface(IID_IElementProperties, properties.PutVoid());
    if (properties) shown.push_back(std::move(properties));
  }
  const QString title =
      caption != nullptr ? QString::fromUtf16(caption, static_cast<qsizetype>(WideLength(caption)))
                         : QString();

  QWidget* ownerWidget = owner != 0 ? WidgetForHandle(owner) : nullptr;
  // On the heap and watched: the owner may be destroyed while the dialog runs, taking it along.
  QPointer<PropertyFrameDialog> dialog =
      new PropertyFrameDialog(ownerWidget, title, std::move(shown));
  if (ownerWidget != nullptr) dialog->move(ownerWidget->mapToGlobal(QPoint(x, y)));
  dialog->exec();
  delete dialog.data();
  return S_OK;
}

void InstallQtPropertyFrame() { SetPropertyFrameHandler(&ShowQtPropertyFrame); }

}  // namespace velmora::ui
