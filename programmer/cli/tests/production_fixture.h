#pragma once
// A kelvo-flash test with a production line of its own: the record spool's data folder and an
// SQLite line database in the test's folder, and one application image to write.

#include "cli_fixture.h"

class ProductionFixture : public CliFixture {
protected:
    explicit ProductionFixture(int image_seed) : image_seed_(image_seed) {}

    void SetUp() override {
        CliFixture::SetUp();
        // The spool lives in the data folder; each test has its own.
        saved_data_home = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
        db = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("line.db"));
        image = pattern(3000, image_seed_);
        app = file(QStringLiteral("app.bin"), image) + QStringLiteral("@0x08000000");
    }
    void TearDown() override {
        if (saved_data_home.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", saved_data_home);
    }

    QByteArray saved_data_home;
    QString db;
    QByteArray image;
    QString app;

private:
    int image_seed_;
};
