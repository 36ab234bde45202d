/*
 * Runs each posted task on the thread owning context_, by queuing it as a Qt call to that object.
 */
#include "app/QtDispatcher.h"

#include <QMetaObject>
#include <QObject>
#include <utility>

QtDispatcher::QtDispatcher() : context_(std::make_unique<QObject>()) {}

QtDispatcher::~QtDispatcher() = default;

void QtDispatcher::Post(Task task) {
  QMetaObject::invokeMethod(
      context_.get(), [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}
