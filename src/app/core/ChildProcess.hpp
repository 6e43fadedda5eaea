#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace quorlane::ChildProcess {

// The environment every program Quorlane starts runs in: the one the person started Quorlane
// with, without the changes the launch made to its own.
QProcessEnvironment environment();

// Starts `program` with `arguments` in that environment and does not wait for it; false when it
// could not be started.
bool startDetached(const QString& program, const QStringList& arguments);

}  // namespace quorlane::ChildProcess
