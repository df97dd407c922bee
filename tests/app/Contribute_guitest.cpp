#include "Contribute.h"
#include "IGClasses.h"
#include "PLException.h"
#include "TestUtil.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

TEST(ContributeForm, UploadBodyIsByteExact)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QStringList Files = {Dir.filePath("aa.jpg"), Dir.filePath("bb.jpg"), Dir.filePath("cc.bin")};
    ASSERT_TRUE(testutil::WriteFileBytes(Files[0], "A1"));
    ASSERT_TRUE(testutil::WriteFileBytes(Files[1], QByteArray("B\0\r\n2", 5)));
    ASSERT_TRUE(testutil::WriteFileBytes(Files[2], "C"));
    const QByteArray Body = UploadFilesBody({"prj_id"}, {"42"}, {"thumbs[]", "thumbs[]", "thumbs[]"}, Files);
    const QByteArray B = "---------------------------123456789";
    const QByteArray Expected =
        "--" + B + "\r\nContent-Disposition: form-data; name=\"prj_id\"\r\n\r\n42\r\n" + "--" + B +
        "\r\nContent-Disposition: form-data; name=\"thumbs[]\"; filename=\"001-aa.jpg\"\r\n"
        "Content-Type: image/jpeg\r\nContent-Transfer-Encoding: binary\r\n\r\nA1\r\n" +
        "--" + B +
        "\r\nContent-Disposition: form-data; name=\"thumbs[]\"; filename=\"002-bb.jpg\"\r\n"
        "Content-Type: image/jpeg\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
        QByteArray("B\0\r\n2", 5) + "\r\n" + "--" + B +
        "\r\nContent-Disposition: form-data; name=\"thumbs[]\"; filename=\"003-cc.bin\"\r\n"
        "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\nC\r\n" +
        "--" + B + "--\r\n";
    EXPECT_EQ(Body, Expected);
    EXPECT_EQ(UploadBoundary, B);

    try {
        UploadFilesBody({"a"}, {}, {}, {});
        ADD_FAILURE();
    } catch (const Exception &E) {
        EXPECT_EQ(E.Message(), "UploadFilesHttpPost: Names and Values must have the same length.");
    }
    try {
        UploadFilesBody({}, {}, {"f"}, {});
        ADD_FAILURE();
    } catch (const Exception &E) {
        EXPECT_EQ(E.Message(), "UploadFilesHttpPost: FileNames and FileValues must have the same length.");
    }
}

TEST(ContributeForm, CheckValueAndSize)
{
    struct {
        QString W, H;
        int32_t Files;
        int32_t Md5;
    } Cases[] = {
        {"0", "0", 5, 77 * 5},
        {"", "", 3, 77 * 3},
        {"x", "10", 2, 154},
        {"1600", "1200", 10, 19200000},
        // Wraps around like 32-bit signed arithmetic.
        {"65530", "65530", 7, int32_t(uint32_t(65530u * 65530u) * 7u)},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(ContributeMd5(C.W, C.H, C.Files), C.Md5) << C.W.toStdString() << " " << C.Files;
    EXPECT_EQ(ContributeTotalSizeMiB(1048575), 0);
    EXPECT_EQ(ContributeTotalSizeMiB(1048576), 1);
    EXPECT_EQ(ContributeTotalSizeMiB(int64_t(5) << 40), int64_t(5) << 20);
}

TEST(ContributeForm, GalleryContentHoldsNoCredentials)
{
    TIGProject P;
    P.SetTitle("Shared");
    P.StartUrls()->Add("http://joe:s3cret@127.0.0.1:1/gallery/");
    P.StartUrls()->Add("http://127.0.0.1:1/open/");
    const QString Content = GetProjectContent(&P);
    EXPECT_FALSE(Content.contains("s3cret")) << Content.toStdString();
    EXPECT_FALSE(Content.contains("joe")) << Content.toStdString();
    EXPECT_TRUE(Content.contains("http://127.0.0.1:1/gallery/")) << Content.toStdString();
    EXPECT_TRUE(Content.contains("http://127.0.0.1:1/open/"));
    EXPECT_TRUE(Content.contains("\r\n"));
    EXPECT_EQ(Content, Content.trimmed());
    // The project itself keeps what the user typed.
    EXPECT_EQ(P.StartUrls()->Strings(0), "http://joe:s3cret@127.0.0.1:1/gallery/");
}

} // namespace
