#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "app/coordinator/SupportReport.hpp"
#include "appmodel/AppBuildInfo.hpp"
#include "appmodel/AppBundleInfo.hpp"
#include "appmodel/MachineFacts.hpp"
#include "appmodel/ThirdPartyLicense.hpp"

class QPushButton;

namespace quorlane {

// The About window's content: icon, name and version, the build details, the bundled
// open-source libraries, the product page and the "Copy for support" button, which puts a fresh
// support report on the clipboard.
class AboutView final : public QWidget {
    Q_OBJECT

public:
    // Returns the live section of the support report; main thread.
    using ReportSource = std::function<std::string()>;
    using MachineSource = std::function<MachineFacts()>;

    struct Content {
        ReportSource supportReport;
        AppBuildInfo build;
        AppBundleInfo bundle;
        std::vector<ThirdPartyLicense> licenses;
        QUrl homepage;
        MachineSource machine;  // MachineFacts::current when empty
    };

    static constexpr const char* copyLabel = "Copy for support";
    static constexpr const char* copiedLabel = "Copied for support";
    static constexpr const char* copyHelp =
        "Copy build, system, settings, and numeric diagnostics. No recordings, transcripts, credentials, or "
        "personal paths.";

    explicit AboutView(Content content, QWidget* parent = nullptr);

    // The build-details rows, read afresh.
    std::vector<SupportReport::DetailRow> details() const;
    // The whole support report, built now.
    std::string reportText() const;
    // Whether the last copy reached the clipboard.
    bool copied() const { return copied_; }
    QPushButton* copyButton() const { return copyButton_; }

    // The copyright line: the build's, or the built-in notice.
    static QString copyrightLine(const AppBundleInfo& bundle);

public slots:
    void copyForSupport();

private:
    MachineFacts machine() const;
    QWidget* makeHeader();
    QWidget* makeBuildDetails();
    QWidget* makeOpenSource();
    QWidget* makeFooter();

    Content content_;
    bool copied_ = false;
    QPushButton* copyButton_ = nullptr;
};

}  // namespace quorlane
