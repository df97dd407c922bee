#pragma once

#include "StrList.h"

#include <QString>
#include <cstdint>

// What the frontier knows of one queued URL.
class TUrlInfo : public TObject
{
public:
    TUrlInfo() = default;
    TUrlInfo(const QString &AReferer, int32_t AScanDepth, int32_t AIsImage)
        : FReferer(AReferer), FScanDepth(AScanDepth), FIsImage(AIsImage)
    {
    }

    QString FReferer;
    int32_t FScanDepth = 0;
    // 0 = not judged yet, -1 = media, 1 = not media
    int32_t FIsImage = 0;
};

// The frontier of a crawl: URLs accepted but not yet handed to the download
// manager, each with its referrer and scan depth (a TUrlInfo the list owns).
// Media URLs form one block, at the head (ImagesAreFirst) or at the tail.
//
// Text form: three lines per entry (URL, referrer, depth), then the trailer
// "ImageCount", "ImageCount", TopImagesCount as 8 hex digits; CR LF after
// every line.
class TResumeUrls : public TStrList
{
public:
    TResumeUrls();
    ~TResumeUrls() override;

    // Returns the position of the new entry. CheckIsImage judges the URL now;
    // otherwise it is appended unjudged.
    int AddUrl(const QString &AUrl, const QString &AReferer, int32_t AScanDepth, bool CheckIsImage);

    // Judges the entry if needed (a media URL gets its "*" mark) and tells
    // whether it is media.
    bool GetIsImage(int Index);
    QString GetReferer(int Index) const;
    void SetReferer(int Index, const QString &Value);
    int32_t GetScanDepth(int Index) const;
    void SetScanDepth(int Index, int32_t Value);
    TUrlInfo *UrlInfo(int Index) const;

    bool ImagesAreFirst() const { return FImagesAreFirst; }
    void SetImagesAreFirst(bool Value);
    int TopImagesCount() const { return FTopImagesCount; }
    void SetTopImagesCount(int Value);

    // -1 for media (the "*" mark, or an extension whose MIME type is an
    // image, video or audio type), 1 otherwise.
    static int GetUrlMediaKind(const QString &Url);

    void WriteText(TTextWriter &Out) const override;
    // Writes the text this frontier would have after AddUrl (judged) of every
    // entry of Added in Added's order, without changing it or copying it.
    // Added must have received its entries the same way, from empty, with
    // the same media end.
    void WriteTextWith(const TResumeUrls &Added, TTextWriter &Out) const;
    void SetTextStr(const QString &Value) override;
    void Clear() override;
    void Delete(int Index) override;
    void Move(int CurIndex, int NewIndex) override;
    bool Find(const QString &S, int &Index) override;
    void Sort() override;
    // Copies the entries with copies of their records.
    void Assign(const TStrList &Source) override;

protected:
    void InsertItem(int Index, const QString &S, TObject *AObject, bool Notify = true) override;

private:
    // Entries [First, Last) in the three-line text form.
    void WriteEntries(TTextWriter &Out, int First, int Last) const;
    void WriteTrailer(TTextWriter &Out, int32_t TopImages) const;
    int CompareEntries(int KindA, const QString &A, int KindB, const QString &B) const;
    int JudgedKind(int Index);

    bool FImagesAreFirst = true;
    int32_t FTopImagesCount = 0;
};
