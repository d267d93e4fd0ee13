// Black windows over every monitor but the one the form covers, so that no
// desktop shows on a second screen. They show no pointer, take no input of
// their own and hand every key to the form, so a key pressed while one of
// them has the focus acts as on the form. Monitors plugged in or removed
// while the program runs are followed.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <vector>

class QScreen;
class QWidget;

class ScreenCovers : public QObject {
 public:
  // The covers show and hide with the form's window.
  ScreenCovers(QWidget* form, QScreen* form_screen);
  ~ScreenCovers() override;

  // The cover windows while the form shows, one for each other monitor
  // with an area.
  std::vector<QWidget*> Windows() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Cover;
  void Watch(QScreen* screen);
  // Gives every monitor but the form's a cover of its size and drops the
  // covers of monitors that went. `gone` is a monitor being removed.
  void Refit(QScreen* gone = nullptr);
  QWidget* form_;
  QPointer<QScreen> form_screen_;
  std::vector<std::unique_ptr<Cover>> covers_;
  bool shown_ = false;
};
