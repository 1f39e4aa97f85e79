// What a file replaced on Windows carries to the file that takes its name: its access list.
#include "toolkit/filestream_windows.h"

#include <windows.h>
#include <aclapi.h>

namespace {

// Wine makes a file's access list from its Unix mode, and the mode from a list it is given, where
// an entry for any member of the process's token counts for the file's group too: the old list
// as it is would widen the new file (a 0600 file came back 0775).
bool UnderWine()
{
    static const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

// Under wine: entries that deny the token's groups go first, so that no entry gives the group bits
// that the old mode did not show, then the old list. Null where it cannot be made; LocalFree it.
PACL WithoutTheTokensGroups(PACL dacl)
{
    HANDLE token = nullptr;
    if (!dacl || !::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
    std::vector<char> buffer(size);
    const bool known = size && ::GetTokenInformation(token, TokenGroups, buffer.data(), size, &size);
    ::CloseHandle(token);
    if (!known)
        return nullptr;
    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
    SID_IDENTIFIER_AUTHORITY worldAuthority = SECURITY_WORLD_SID_AUTHORITY;
    PSID world = nullptr;
    if (!::AllocateAndInitializeSid(&worldAuthority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &world))
        return nullptr;
    ACL_SIZE_INFORMATION old{};
    ::GetAclInformation(dacl, &old, sizeof old, AclSizeInformation);
    DWORD length = old.AclBytesInUse;
    for (DWORD i = 0; i < groups->GroupCount; ++i)
        length += sizeof(ACCESS_DENIED_ACE) + ::GetLengthSid(groups->Groups[i].Sid);
    auto* acl = static_cast<PACL>(::LocalAlloc(LPTR, length));
    bool made = acl && ::InitializeAcl(acl, length, ACL_REVISION);
    constexpr DWORD Everything = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE;
    for (DWORD i = 0; made && i < groups->GroupCount; ++i)
        if (!::EqualSid(groups->Groups[i].Sid, world))
            made = ::AddAccessDeniedAce(acl, ACL_REVISION, Everything, groups->Groups[i].Sid);
    // The list gives every reader the right to run the file, whatever its mode: that right is not
    // carried, which may take an x bit away, never add one.
    for (DWORD i = 0; made && i < old.AceCount; ++i) {
        void* ace = nullptr;
        made = ::GetAce(dacl, i, &ace) && ::AddAce(acl, ACL_REVISION, MAXDWORD, ace, static_cast<ACE_HEADER*>(ace)->AceSize);
        void* added = nullptr;
        if (made && ::GetAce(acl, acl->AceCount - 1, &added) &&
            static_cast<ACE_HEADER*>(added)->AceType == ACCESS_ALLOWED_ACE_TYPE)
            static_cast<ACCESS_ALLOWED_ACE*>(added)->Mask &= ~static_cast<DWORD>(FILE_EXECUTE);
    }
    ::FreeSid(world);
    if (!made && acl) {
        ::LocalFree(acl);
        acl = nullptr;
    }
    return acl;
}

} // namespace

// The temporary that replaces a file gets the file's access list, its explicit entries and
// whether it takes those of its folder: the rename then gives the name a file that admits whom the
// old one did. What the system will not carry is left to the folder's inheritance.
void CarrySecurity(HANDLE existing, HANDLE temporary)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(existing, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                          &descriptor) != ERROR_SUCCESS)
        return;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    const bool isProtected = ::GetSecurityDescriptorControl(descriptor, &control, &revision) && (control & SE_DACL_PROTECTED);
    PACL carried = UnderWine() ? WithoutTheTokensGroups(dacl) : nullptr;
    // Under wine a list that cannot be made so is not carried: the new file has the mode files
    // are made with, rather than a wider one.
    if (!UnderWine() || carried)
        ::SetSecurityInfo(temporary, SE_FILE_OBJECT,
                          DACL_SECURITY_INFORMATION |
                              (isProtected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION),
                          nullptr, nullptr, carried ? carried : dacl, nullptr);
    if (carried)
        ::LocalFree(carried);
    ::LocalFree(descriptor);
}
