#pragma once

// The files a user picks in the window's dialogs, made for one test run: a
// PKCS#12 file of a fresh 2048-bit RSA key and its certificate (made with the
// openssl command line), and a job file of one card with a portrait of its
// own; and the desktop whose file chooser answers with that job file.

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "Desktop.h"
#include "cardtypes/ProfileJob.h"

struct OperationFiles
{
    QString p12File;
    QString p12Password = "choice";
    QString jobFile;
    std::vector<uint8_t> jobPicture; // the job card's portrait, a PNG

    // Writes them into folder; false when one cannot be made.
    bool Make(const QString& folder)
    {
        p12File = folder + "/holder.p12";
        const QString key = folder + "/holder.key";
        const QString certificate = folder + "/holder.crt";
        if (!Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", certificate, "-days",
                      "30", "-subj", "/CN=Holder"})
            || !Openssl({"pkcs12", "-export", "-inkey", key, "-in", certificate, "-out", p12File, "-passout",
                         "pass:" + p12Password}))
            return false;

        QImage image(12, 16, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray portrait;
        QBuffer buffer(&portrait);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        jobPicture.assign(portrait.begin(), portrait.end());
        ProfileTest::TestJob job;
        job.texts = {{"FirstName", "Vesna"}, {"CardNumber", "900"}};
        job.picture = jobPicture;
        jobFile = folder + "/job.xml";
        QFile file(jobFile);
        return file.open(QIODevice::WriteOnly)
               && file.write(QByteArray::fromStdString(ProfileTest::JobXml({job.CardXml("J")}))) > 0;
    }

private:
    static bool Openssl(const QStringList& arguments)
    {
        QProcess openssl;
        openssl.start("openssl", arguments);
        return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit
               && openssl.exitCode() == 0;
    }
};

// The job-data dialog's chooser answers with the job file.
struct JobDesktop : Desktop
{
    QString jobFile;
    QString GetOpenFileName(QWidget*, const QString&, const QString&, const QString&) override { return jobFile; }
};
