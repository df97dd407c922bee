#pragma once

// A gallery site for the tests of the contribute dialog, served by a fixture
// server: the contribute page with the element ids the dialog uses, the
// answer page a submit gets, and an upload endpoint. The server records every
// request with its raw body.

#include "FixtureHttpServer.h"

#include <QByteArray>
#include <QString>

struct TContributeSite {
    static inline const QString PagePath = QStringLiteral("/contribute/");
    static inline const QString SubmitPath = QStringLiteral("/contribute/submit");
    static inline const QString UploadPath = QStringLiteral("/contribute/upload");
    static inline const QString HelpPath = QStringLiteral("/contribute/help");

    // The contribute page: the form's fields and this many preview slots.
    int Slots = 3;
    // False: a page without any of the ids.
    bool Elements = true;
    // Script run by the page itself once it has loaded.
    QByteArray PageScript;
    // "form_width" and "form_height" of the contribute page; a null text: none.
    QString FormWidth, FormHeight;
    // Where the form is sent; empty: SubmitPath on the site.
    QString FormAction;
    // "prj_id" of the answer page; a null text: the answer has none.
    QString AnswerId = QStringLiteral("4711");
    // "upload_images_url" of the answer page; empty: UploadPath.
    QString UploadUrl;

    // Serves the pages on the server (again after a change of the fields).
    void Serve(TFixtureHttpServer &Server) const;
};
