/*
 * Tests the template picker dialog TfrmDeleteTemplates and SelectTemplate against the private
 * templates folder that DialogTest makes for each test. Each test writes small template files
 * through Make and builds the form with a save or load flag and a list of addresses. It then reads
 * the listed rows through Rows, where a per-site template appears as its caption with the host in
 * brackets. TScriptedSeam scripts the answers to the overwrite and delete questions. The last test
 * fills the modal picker through OnNextModal, armed before SelectTemplate is called.
 */
#include "DialogTestSupport.h"
#include "LoadSaveTemplate.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace
{

class TemplatePickerTest : public DialogTest
{
protected:
    // Writes one byte so the file exists. ASSERT_TRUE inside a void helper returns only from Make,
    // so the calling test goes on after a failed open.
    void Make(const QString &Name)
    {
        QFile F(TemplatesDir + Name);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        F.write("x");
    }
    // Builds the caption of each top-level row, adding the Qt::UserRole string in brackets when it
    // is set. For example, caption "Fast" with role data "example.com" gives "Fast [example.com]",
    // and a global template is its bare caption.
    static QStringList Rows(const TfrmDeleteTemplates &Form)
    {
        QStringList L;
        for (int i = 0; i < Form.LV->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *R = Form.LV->topLevelItem(i);
            const QString Sub = R->data(0, Qt::UserRole).toString();
            L << (Sub.isEmpty() ? R->text(0) : R->text(0) + " [" + Sub + "]");
        }
        return L;
    }
};

} // namespace

TEST_F(TemplatePickerTest, PerSiteNameFromOneHost)
{
    Make("Fast");
    Make("Fast@example.com");
    Make("Deep@other.org");
    const QStringList Urls{"http://WWW.Example.COM/a/", "http://example.com/b/"};
    TfrmDeleteTemplates Form(true, &Urls);
    Form.show();
    EXPECT_EQ(Form.windowTitle(), "Save Template");
    EXPECT_EQ(Form.btnOk->text(), "Save");
    EXPECT_TRUE(Form.cbLocalTemplate->isVisible());
    EXPECT_EQ(Form.cbLocalTemplate->text(), "Use this template only for example.com");
    EXPECT_TRUE(Form.cbLocalTemplate->isChecked());
    EXPECT_EQ(Rows(Form), QStringList({"Fast [example.com]"}));
    Form.cbLocalTemplate->setChecked(false);
    EXPECT_EQ(Rows(Form), QStringList({"Fast"}));
    Form.cbLocalTemplate->setChecked(true);

    QTest::keyClicks(Form.edtTemplateName, "Mine");
    EXPECT_TRUE(Form.btnOk->isEnabled());
    Form.btnOk->click();
    EXPECT_EQ(Form.result(), QDialog::Accepted);
    EXPECT_EQ(Form.GetTemplateName(), "Mine@example.com");
}

TEST_F(TemplatePickerTest, TwoHostsOrNoneListOnlyGlobalTemplates)
{
    Make("Fast");
    Make("Fast@example.com");
    const QStringList TwoHosts{"http://example.com/a/", "http://other.org/"};
    TfrmDeleteTemplates Save(true, &TwoHosts);
    // isVisibleTo is used because this form is never shown, so isVisible would be false whatever
    // the dialog decides.
    EXPECT_FALSE(Save.cbLocalTemplate->isVisibleTo(&Save));
    EXPECT_EQ(Rows(Save), QStringList({"Fast"}));
    TfrmDeleteTemplates Load(false, &TwoHosts);
    EXPECT_EQ(Load.Label1->text(), "Available &templates:");
    EXPECT_EQ(Rows(Load), QStringList({"Fast"}));
    // An empty address list matches no site.
    const QStringList None;
    TfrmDeleteTemplates Empty(false, &None);
    EXPECT_EQ(Rows(Empty), QStringList({"Fast"}));
    // With exactly one host, the global row comes first and the per-site row second. OK stays
    // disabled until a row is current, and picking row 1 returns the file name with "@example.com"
    // appended.
    const QStringList One{"http://www.example.com/"};
    TfrmDeleteTemplates OneHost(false, &One);
    EXPECT_EQ(Rows(OneHost), QStringList({"Fast", "Fast [example.com]"}));
    EXPECT_FALSE(OneHost.btnOk->isEnabled());
    OneHost.LV->setCurrentItem(OneHost.LV->topLevelItem(1));
    EXPECT_TRUE(OneHost.btnOk->isEnabled());
    EXPECT_EQ(OneHost.GetTemplateName(), "Fast@example.com");
}

TEST_F(TemplatePickerTest, OverwriteQuestionAndDeletion)
{
    Make("Fast");
    Make("Fast@example.com");
    const QStringList Urls{"http://example.com/"};
    TfrmDeleteTemplates Form(true, &Urls);
    Form.show();
    Form.LV->setCurrentItem(Form.LV->topLevelItem(0));
    EXPECT_EQ(Form.edtTemplateName->text(), "Fast");
    {
        // The name matches an existing file, so OK asks first. The scripted No must keep the form
        // open and leave the name as it was.
        TScriptedSeam Seam({false});
        Form.btnOk->click();
        EXPECT_EQ(Seam.Shown, QStringList({"Are you sure you want to overwrite existing template?"}));
        EXPECT_TRUE(Form.isVisible());
        EXPECT_EQ(Form.edtTemplateName->text(), "Fast");
    }
    {
        // Deleting the per-site row leaves the global template of the same caption.
        TScriptedSeam Seam({true});
        EXPECT_TRUE(Form.btnDelete->isEnabled());
        Form.btnDelete->click();
        EXPECT_EQ(Seam.Shown, QStringList({"Are you sure you want to delete selected template?"}));
        EXPECT_FALSE(QFileInfo::exists(TemplatesDir + "Fast@example.com"));
        EXPECT_TRUE(QFileInfo::exists(TemplatesDir + "Fast"));
        // Only the per-site row was listed while the box is checked, so the list is empty after
        // deleting it, although the global "Fast" file remains.
        EXPECT_EQ(Form.LV->topLevelItemCount(), 0);
    }
}

TEST_F(TemplatePickerTest, TypedNamesBecomeOneSafeFileName)
{
    for (const QString &Typed : {QString("../x"), QString("My Set/1")}) {
        SCOPED_TRACE(Typed.toStdString());
        // Armed before SelectTemplate because that call does not return until the picker closes.
        // Return in the name box accepts the dialog.
        OnNextModal([Typed](QWidget *M) {
            auto *Edit = Child<QLineEdit>(M, "edtTemplateName");
            Edit->setFocus();
            QTest::keyClicks(Edit, Typed);
            QTest::keyClick(Edit, Qt::Key_Return);
        });
        const QString Name = SelectTemplate(true, nullptr);
        // The typed text comes back passed through MakeSafeFileName with '_'. The returned name
        // has no '/', and its folder resolves to TemplatesDir itself, so "../x" cannot leave it.
        EXPECT_EQ(Name, MakeSafeFileName(Typed, '_'));
        EXPECT_FALSE(Name.contains('/'));
        EXPECT_EQ(QFileInfo(TemplatesDir + Name).absolutePath(), QFileInfo(TemplatesDir).absolutePath());
    }
    // A fixed worked value: the slash in "My Set/1" becomes '_', giving "My Set_1".
    EXPECT_EQ(MakeSafeFileName("My Set/1", '_'), "My Set_1");
}
