// What Windows reads of the program itself: its manifest and its icon, from the executable as
// built, through Windows' own resource calls.
#include <QByteArray>
#include <QDir>
#include <QSet>
#include <QTest>

#include <windows.h>

namespace {

struct Resource {
    QByteArray bytes;
    bool found = false;
};

// Each call runs only when the one before gave something, so a missing resource or a null module
// ends in found == false with no bytes.
Resource Read(HMODULE module, const wchar_t* name, const wchar_t* type)
{
    Resource resource;
    const HRSRC found = ::FindResourceW(module, name, type);
    const HGLOBAL loaded = found ? ::LoadResource(module, found) : nullptr;
    const void* data = loaded ? ::LockResource(loaded) : nullptr;
    if (data) {
        // The locked pointer points into the mapped module and has no terminator, so the size
        // comes from SizeofResource and the bytes are copied.
        resource.bytes = QByteArray(static_cast<const char*>(data), static_cast<qsizetype>(::SizeofResource(module, found)));
        resource.found = true;
    }
    return resource;
}

} // namespace

class TestResources : public QObject {
    Q_OBJECT

    HMODULE program = nullptr;

private slots:
    void initTestCase()
    {
        const std::wstring path = QDir::toNativeSeparators(QStringLiteral(TARMINA_PROGRAM)).toStdWString();
        // Maps the executable as data for its resources: none of its code runs and its imports are
        // not loaded.
        program = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        QVERIFY2(program, TARMINA_PROGRAM);
    }
    void cleanupTestCase() { ::FreeLibrary(program); }

    void manifestSaysWhatWindowsAsks()
    {
        const Resource manifest = Read(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
        QVERIFY(manifest.found);
        const QByteArray text = manifest.bytes;
        // These are plain searches in the text, not XML parsing: another spacing, attribute order
        // or namespace prefix fails the test even if the meaning stays the same.
        QVERIFY(text.contains("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>")); // Windows 10 and 11
        QVERIFY(text.contains(">PerMonitorV2</"));
        QVERIFY(text.contains(">true</ws2016:longPathAware>"));
        QVERIFY(text.contains("level=\"asInvoker\""));
    }

    // The icon's group names one image for each size Windows shows: title bar, taskbar,
    // Explorer's views (a width of 0 is 256).
    void iconHasEverySize()
    {
        const Resource group = Read(program, L"IDI_ICON1", MAKEINTRESOURCEW(14));
        QVERIFY(group.found);
        // The header takes six bytes; without this check the count below could be read past the
        // end.
        QVERIFY(group.bytes.size() >= 6);
        const auto* bytes = reinterpret_cast<const uchar*>(group.bytes.constData());
        // The count is little-endian at offset 4: bytes 5 and 0 give 5.
        const int count = bytes[4] | bytes[5] << 8;
        // Each entry takes 14 bytes, so five images need 6 + 14 * 5 = 76. An exact match also
        // keeps the loop inside the data.
        QCOMPARE(group.bytes.size(), 6 + 14 * count);
        QSet<int> sizes;
        for (int i = 0; i < count; ++i)
            sizes << (bytes[6 + 14 * i] ? bytes[6 + 14 * i] : 256);
        // A set ignores order and repeated sizes, but an additional size fails as surely as a
        // missing one.
        QCOMPARE(sizes, (QSet<int>{16, 24, 32, 48, 256}));
    }

    // The version's words, as Task Manager and Explorer show them: Russian, like the window; the
    // file keeps its own name.
    void versionSpeaksRussian()
    {
        const std::wstring path = QDir::toNativeSeparators(QStringLiteral(TARMINA_PROGRAM)).toStdWString();
        DWORD ignored = 0;
        const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
        QVERIFY(size > 0);
        QByteArray info(static_cast<qsizetype>(size), '\0');
        QVERIFY(::GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
        // A missing entry gives a null string, so the comparison that asked for it fails.
        const auto value = [&info](const wchar_t* name) {
            void* text = nullptr;
            UINT length = 0;
            // The block's name is the language 0419, Russian, followed by the code page 04B0,
            // which is 1200, Unicode.
            const std::wstring key = std::wstring(L"\\StringFileInfo\\041904B0\\") + name;
            if (!::VerQueryValueW(info.data(), key.c_str(), &text, &length) || !text)
                return QString();
            // The text points into info and ends with a null; fromWCharArray copies it.
            return QString::fromWCharArray(static_cast<const wchar_t*>(text));
        };
        QCOMPARE(value(L"ProductName"), QStringLiteral("Тармина"));
        QCOMPARE(value(L"FileDescription"), QStringLiteral("Тармина: разрезание файла на части и сборка файлов в один"));
        QCOMPARE(value(L"LegalCopyright"), QStringLiteral("© 2026 Тармина"));
        QCOMPARE(value(L"OriginalFilename"), QStringLiteral("tarmina.exe"));
    }
};

QTEST_APPLESS_MAIN(TestResources)
#include "tst_resources.moc"
