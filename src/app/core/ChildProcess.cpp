/*
 * Starts other programs detached, in an environment rebuilt from the recorded launch entries
 * rather than from the process's current one.
 */
#include "app/core/ChildProcess.hpp"

#include <QProcess>

#include "base/LaunchEnvironment.hpp"

namespace quorlane::ChildProcess {

QProcessEnvironment environment() {
    QProcessEnvironment kept;
    for (const std::string& entry : LaunchEnvironment::entries()) {
        const auto equals = entry.find('=');
        // Splits at the first '=', so "A=b=c" gives A the value "b=c"; entries with no '=' or an
        // empty name are skipped.
        if (equals == std::string::npos || equals == 0) continue;
        kept.insert(QString::fromLocal8Bit(entry.data(), static_cast<qsizetype>(equals)),
                    QString::fromLocal8Bit(entry.data() + equals + 1, static_cast<qsizetype>(entry.size() - equals - 1)));
    }
    return kept;
}

bool startDetached(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment());
    // Output is discarded, so the child does not write into this process's streams.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}

}  // namespace quorlane::ChildProcess
