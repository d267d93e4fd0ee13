// Black windows over every monitor but the one the form covers, so that no
// desktop shows on a second screen. They show no pointer, take no input of
// their own and hand every key to the form, so a key pressed while one of
// them has the focus acts as on the form.
#pragma once

#include <QObject>
#include <memory>
#include <vector>

class QWidget;

class ScreenCovers : public QObject {
 public:
  // The covers show and hide with the form's window.
  explicit ScreenCovers(QWidget* form);
  ~ScreenCovers() override;

  // The cover windows while the form shows, one for each other monitor
  // with an area outside the form.
  std::vector<QWidget*> Windows() const;

  // Gives every monitor but the form's a cover of its size and drops the
  // covers of monitors that went. Call when the monitors or the form's
  // place changed.
  void Refit();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Cover;
  QWidget* form_;
  std::vector<std::unique_ptr<Cover>> covers_;
  bool shown_ = false;
};
